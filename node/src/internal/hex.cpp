/*
 * Encoding and decoding each have a single loop, and the other functions wrap it. decode_hex_into
 * reports malformed text as a returned fault rather than an exception, so parse_hex can turn it
 * into nothing and hex_decode_to into a CryptoError. The wrappers that return a container size it
 * first and hand its storage to the loop.
 */
#include "internal/hex.hpp"

#include <optional>
#include <string_view>

#include "internal/text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::internal {
namespace {

std::optional<std::uint8_t> digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

[[noreturn]] void throw_fault(const HexFault& fault) {
  throw CryptoError("invalid hexadecimal text: " + std::string(fault.why) + " at position " +
                    std::to_string(fault.position));
}

}  // namespace

void hex_encode_to(std::span<const std::uint8_t> bytes, char* out) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  for (std::uint8_t byte : bytes) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0f];
  }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.size() * 2, '\0');
  hex_encode_to(bytes, text.data());
  return text;
}

std::optional<HexFault> decode_hex_into(std::string_view text, std::uint8_t* out, std::size_t& written) {
  written = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_ascii_whitespace(text[i])) {
      ++i;
      continue;
    }
    const auto high = digit_value(text[i]);
    if (!high) return HexFault{"non-hexadecimal character", i};
    // Tested before text[i + 1] is read: for "abc" the fault names position 2, the digit left
    // without a partner.
    if (i + 1 >= text.size()) return HexFault{"odd number of digits", i};
    const auto low = digit_value(text[i + 1]);
    if (!low) {
      // A space inside a pair leaves the first digit alone, so "a b" is an odd count at position
      // 1, while "ag" is a bad character there.
      return HexFault{is_ascii_whitespace(text[i + 1]) ? "odd number of digits" : "non-hexadecimal character", i + 1};
    }
    out[written++] = static_cast<std::uint8_t>(*high << 4 | *low);
    i += 2;
  }
  return std::nullopt;
}

std::size_t hex_decode_to(std::string_view text, std::uint8_t* out) {
  std::size_t written = 0;
  if (const std::optional<HexFault> fault = decode_hex_into(text, out, written)) throw_fault(*fault);
  return written;
}

std::optional<Bytes> parse_hex(std::string_view text) {
  // No text yields more bytes than this, and whitespace yields fewer: "ab cd " gets room for 3,
  // fills 2 and is cut to 2.
  Bytes bytes(text.size() / 2);
  std::size_t written = 0;
  if (decode_hex_into(text, bytes.data(), written)) return std::nullopt;
  bytes.resize(written);
  return bytes;
}

Bytes hex_decode(std::string_view text) {
  Bytes bytes(text.size() / 2);
  bytes.resize(hex_decode_to(text, bytes.data()));
  return bytes;
}

}  // namespace velquorra::internal
