// The item count the throughput drivers take on their command line.
#pragma once

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velquorra::bench {

// `text` as a count of at least 0; throws std::invalid_argument naming it otherwise.
inline std::int64_t parse_count(std::string_view text) {
  std::int64_t count = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count < 0) {
    throw std::invalid_argument("COUNT must be a number of at least 0, not " + std::string(text));
  }
  return count;
}

}  // namespace velquorra::bench
