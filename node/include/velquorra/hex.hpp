/// @file
/// Hexadecimal text of byte strings, as the node database keeps an item's AES key and the key
/// files keep a key pair.
///
/// Encoding writes two lowercase digits per byte, without separators. Decoding takes digits of
/// either case; ASCII whitespace may stand before, after and between two-digit groups, never inside
/// one.
///
/// Shared with the rest of the process: nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velquorra/export.hpp"
#include "velquorra/value.hpp"

/// Hexadecimal text of byte strings.
namespace velquorra::hex {

/// `bytes` as lowercase hex, two digits per byte, no separators.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string encode(std::span<const std::uint8_t> bytes);

/// The bytes that the hex text `text` spells, or nothing when it has an odd number of digits or a
/// character that is neither a digit nor whitespace between groups.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Bytes> parse(std::string_view text);

/// The bytes that the hex text `text` spells, as parse() reads it.
///
/// Throws Error (a CryptoError) where parse() gives nothing, saying what is wrong and at which
/// position of `text`.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes decode(std::string_view text);

}  // namespace velquorra::hex
