// Hexadecimal text of byte strings.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "velquorra/value.hpp"

namespace velquorra::internal {

// Lowercase hex, two digits per byte, no separators.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);

// Decodes hex digits of either case. ASCII whitespace may stand before, after and between
// two-digit groups, never inside one. Throws CryptoError on an odd digit count or a stray character.
[[nodiscard]] Bytes hex_decode(std::string_view text);

}  // namespace velquorra::internal
