// Key import from DER, as key files and stored key pairs hand it over: any bytes either import as
// an RSA key that round-trips through its DER export, or are refused with CryptoError. The input
// is tried as a private key and as a public key.
#include <cstddef>
#include <cstdint>

#include "key_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velquorra::fuzz::try_import;
  const velquorra::Bytes der(data, data + size);
  if (const auto key = try_import<velquorra::PrivateKey>([&] { return velquorra::PrivateKey::from_der(der); })) {
    velquorra::fuzz::check_key_round_trip(*key);
    velquorra::fuzz::check_public_half(*key);
  }
  if (const auto key = try_import<velquorra::PublicKey>([&] { return velquorra::PublicKey::from_der(der); })) {
    velquorra::fuzz::check_key_round_trip(*key);
  }
  return 0;
}
