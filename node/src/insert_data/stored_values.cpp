/*
 * Turns loosely typed row values into a nonce or key, letting the held alternative of the variant
 * decide which conversion applies.
 */
#include "insert_data/stored_values.hpp"

#include "internal/hex.hpp"
#include "velquorra/error.hpp"
#include "velquorra/insert_data.hpp"

namespace velquorra::insert_data {

std::optional<encryption::Nonce> stored_nonce(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    // A negative integer such as -1 falls through to the empty result.
    if (*number >= 0) return static_cast<encryption::Nonce>(*number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    try {
      return encryption::nonce_from_decimal(*text);
    } catch (const CryptoError&) {
      // Not a nonce either.
    }
  }
  return std::nullopt;
}

std::optional<Bytes> stored_key(const Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return std::nullopt;
  // Empty text decodes to zero bytes, which differs from no key.
  return internal::hex_decode(chomp(*text));
}

}  // namespace velquorra::insert_data
