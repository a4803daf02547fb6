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

// `text` as it is safe to print: outside text (a peer's address, a stored name, a row of a file
// from elsewhere) must neither start a line of its own nor send the terminal a command. Control
// characters (bytes below 0x20, DEL, and the C1 controls U+0080 to U+009F), the line and paragraph
// separators, the bidirectional and byte order marks (U+061C, U+200E, U+200F, U+2028, U+2029,
// U+202A to U+202E, U+2066 to U+2069, U+FEFF) and bytes that are not part of valid UTF-8 are
// written as escapes: \0, \t, \n, \r, else \xHH per byte (\x1b for
// ESC). Everything else, printable UTF-8 included, is kept as it is. The backslash stays a plain
// backslash, so that Windows paths print as they are.
[[nodiscard]] std::string escape_for_console(std::string_view text);

// Appends escape_for_console(text) to `out`, for a line put together piece by piece.
void append_escaped_for_console(std::string& out, std::string_view text);

// The decimal text of a 128-bit integer, with a leading "-" when it is negative.
[[nodiscard]] std::string decimal_text(Uint128 number);
[[nodiscard]] std::string decimal_text(Int128 number);

}  // namespace velquorra::internal
