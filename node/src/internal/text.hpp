// Small text helpers shared inside the library.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/int128.hpp"

namespace velquorra::internal {

// The ASCII whitespace characters: space, tab, line feed, carriage return, form feed, vertical tab.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\r\f\v";

[[nodiscard]] constexpr bool is_ascii_whitespace(char c) { return kAsciiWhitespace.find(c) != std::string_view::npos; }

// `text` without the ASCII whitespace at its start and end.
[[nodiscard]] constexpr std::string_view trim_ascii_whitespace(std::string_view text) {
  const auto first = text.find_first_not_of(kAsciiWhitespace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAsciiWhitespace) - first + 1);
}

// The integer written in decimal in `text`: ASCII whitespace around it and one sign allowed,
// nothing else. Nothing when the text is no such integer or does not fit in 64 bits.
[[nodiscard]] inline std::optional<std::int64_t> parse_decimal_int64(std::string_view text) {
  text = trim_ascii_whitespace(text);
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The decimal text of a 128-bit integer, with a leading "-" when it is negative.
[[nodiscard]] std::string decimal_text(Uint128 number);
[[nodiscard]] std::string decimal_text(Int128 number);

}  // namespace velquorra::internal
