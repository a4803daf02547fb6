// Key import from DER, as key files and stored key pairs hand it over: any bytes either import as
// an RSA key that round-trips through its DER export, or are refused with CryptoError. The input
// is tried as a private key and as a public key, each through both imports: parse_der() gives a
// key exactly when from_der() does, and the same one.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "key_round_trip.hpp"

namespace {

template <typename Key>
void check_parse_agrees(const velquorra::Bytes& der, const std::optional<Key>& imported) {
  const std::optional<Key> parsed = Key::parse_der(der);
  FUZZ_CHECK(parsed.has_value() == imported.has_value());
  if (parsed) FUZZ_CHECK(parsed->der() == imported->der());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velquorra::fuzz::try_import;
  const velquorra::Bytes der(data, data + size);
  const auto private_key = try_import<velquorra::PrivateKey>([&] { return velquorra::PrivateKey::from_der(der); });
  check_parse_agrees(der, private_key);
  if (private_key) {
    velquorra::fuzz::check_key_round_trip(*private_key);
    velquorra::fuzz::check_public_half(*private_key);
  }
  const auto public_key = try_import<velquorra::PublicKey>([&] { return velquorra::PublicKey::from_der(der); });
  check_parse_agrees(der, public_key);
  if (public_key) velquorra::fuzz::check_key_round_trip(*public_key);
  return 0;
}
