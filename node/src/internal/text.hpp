// Small text helpers shared inside the library.
#pragma once

#include <string_view>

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

}  // namespace velquorra::internal
