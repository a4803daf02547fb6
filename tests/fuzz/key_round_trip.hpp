// The property of key import that both key targets check: a key that imports exports a DER that
// imports again to an equal key with the same DER, and its hex is the lowercase hex of that DER.
#pragma once

#include <optional>

#include "fuzz_check.hpp"
#include "velquorra/error.hpp"
#include "velquorra/keys.hpp"

namespace velquorra::fuzz {

// The key that `import` makes, or nothing when it refuses with CryptoError. Any other exception
// escapes and ends the run.
template <typename Key, typename Import>
[[nodiscard]] std::optional<Key> try_import(Import import) {
  try {
    return import();
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

template <typename Key>
void check_key_round_trip(const Key& key) {
  const auto der = key.der();
  const std::optional<Key> again = try_import<Key>([&] { return Key::from_der(der); });
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->der() == der);
  FUZZ_CHECK(again->bits() == key.bits());
  const auto hex = key.hex();
  FUZZ_CHECK(std::string_view(hex) == lower_hex(der));
  const std::optional<Key> from_hex = try_import<Key>([&] { return Key::from_hex(hex); });
  FUZZ_CHECK(from_hex.has_value());
  FUZZ_CHECK(from_hex->der() == der);
}

// A private key's public half, when it can be had, has the same modulus length and round-trips
// the same way.
inline void check_public_half(const PrivateKey& key) {
  const std::optional<PublicKey> half = try_import<PublicKey>([&] { return key.public_key(); });
  if (!half) return;
  FUZZ_CHECK(half->bits() == key.bits());
  check_key_round_trip(*half);
}

}  // namespace velquorra::fuzz
