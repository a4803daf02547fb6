// Hexadecimal text of byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velquorra/value.hpp"

namespace velquorra::internal {

// Lowercase hex, two digits per byte, no separators.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);

// The same digits written to `out`, which has room for two per byte: for text that must live in
// storage of the caller's choice (secret text).
void hex_encode_to(std::span<const std::uint8_t> bytes, char* out);

// Decodes hex digits of either case. ASCII whitespace may stand before, after and between
// two-digit groups, never inside one. Nothing on an odd digit count or a stray character.
[[nodiscard]] std::optional<Bytes> parse_hex(std::string_view text);

// The same, throwing CryptoError (saying what is wrong, and where) where parse_hex gives nothing.
[[nodiscard]] Bytes hex_decode(std::string_view text);

// Where decoding stopped in malformed text, and why.
struct HexFault {
  std::string_view why;
  std::size_t position = 0;
};

// Decodes as parse_hex() into `out`, which has room for text.size() / 2 bytes: for bytes that
// must live in storage of the caller's choice (a secret). `written` counts the bytes written, also
// when the text turns out malformed halfway; then the fault is returned.
[[nodiscard]] std::optional<HexFault> decode_hex_into(std::string_view text, std::uint8_t* out, std::size_t& written);

// The same, throwing CryptoError as hex_decode() does; returns the number of bytes written.
[[nodiscard]] std::size_t hex_decode_to(std::string_view text, std::uint8_t* out);

}  // namespace velquorra::internal
