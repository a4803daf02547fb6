#include "velquorra/hex.hpp"

#include "internal/hex.hpp"

namespace velquorra::hex {

std::string encode(std::span<const std::uint8_t> bytes) { return internal::hex_encode(bytes); }

std::optional<Bytes> parse(std::string_view text) { return internal::parse_hex(text); }

Bytes decode(std::string_view text) { return internal::hex_decode(text); }

}  // namespace velquorra::hex
