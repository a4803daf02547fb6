#include "internal/text.hpp"

#include <algorithm>
#include <array>

namespace velquorra::internal {
namespace {

constexpr bool is_plain_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7f; }

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Code points that print nothing but break a line or reorder what follows: the line and paragraph
// separators start a new line on some terminals, and the bidirectional marks, embeddings,
// overrides and isolates (and the byte order mark) make a text show other than it reads.
constexpr bool is_layout_control(char32_t code_point) {
  return code_point == 0x061c || code_point == 0x200e || code_point == 0x200f || code_point == 0x2028 ||
         code_point == 0x2029 || (code_point >= 0x202a && code_point <= 0x202e) ||
         (code_point >= 0x2066 && code_point <= 0x2069) || code_point == 0xfeff;
}

// The length of the UTF-8 sequence of a printable character at the start of `text`; 0 when the
// first byte begins no valid sequence (a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, a sequence cut short), a C1 control or an invisible layout control.
std::size_t printable_sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 0;
  char32_t code_point = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) return 0;
    code_point = (code_point << 6) | (byte & 0x3f);
  }
  constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kSmallest[length] || code_point > 0x10ffff) return 0;
  if (code_point >= 0xd800 && code_point <= 0xdfff) return 0;
  if (code_point <= 0x9f) return 0;  // C1 controls: CSI (U+009B) drives terminals as ESC [ does
  if (is_layout_control(code_point)) return 0;
  return length;
}

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\0':
      out += "\\0";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      constexpr std::string_view kHexDigits = "0123456789abcdef";
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0f];
  }
}

}  // namespace

std::string escape_for_console(std::string_view text) {
  std::string out;
  append_escaped_for_console(out, text);
  return out;
}

void append_escaped_for_console(std::string& out, std::string_view text) {
  // Most text is plain ASCII and comes through unchanged.
  if (std::all_of(text.begin(), text.end(), [](char c) { return is_plain_ascii(static_cast<unsigned char>(c)); })) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + text.size() + 8);
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    std::size_t kept = is_plain_ascii(byte) ? 1 : byte >= 0x80 ? printable_sequence_length(text) : 0;
    if (kept == 0) {
      append_escape(out, byte);
      kept = 1;
    } else {
      out.append(text.substr(0, kept));
    }
    text.remove_prefix(kept);
  }
}

std::string decimal_text(Uint128 number) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(number % 10)));
    number /= 10;
  } while (number != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string decimal_text(Int128 number) {
  // The magnitude of the most negative number does not fit in Int128, but does in Uint128.
  const auto magnitude = static_cast<Uint128>(number);
  return number >= 0 ? decimal_text(magnitude) : '-' + decimal_text(-magnitude);
}

}  // namespace velquorra::internal
