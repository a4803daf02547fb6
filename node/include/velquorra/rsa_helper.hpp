// RSA operations on the node's keys: the key pair in use, key generation and key files.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include "velquorra/keys.hpp"

namespace velquorra::rsa_helper {

using KeyPair = std::pair<PrivateKey, PublicKey>;
using AnyKey = std::variant<PrivateKey, PublicKey>;

// The key pair in use, decoded from the newest `rsa` row. With no stored pair: nothing when
// `noerror` is true, else prints "#Error: RSA Keypair not found in database!" and throws
// ProcessExit{-7}. Throws CryptoError when a stored text is not a valid key.
[[nodiscard]] std::optional<KeyPair> get_rsa_keypair(bool noerror = false);

// Decodes a private-key hex and a public-key hex into key objects, as get_rsa_keypair does.
// Throws CryptoError when either text is not a valid key.
[[nodiscard]] KeyPair keypair_from_hex(std::string_view textkey_prv, std::string_view textkey_pub);

// Prints "Generating RSA Key pair, please wait..." and generates a new key whose modulus has
// exactly `keysize` bits, with the public exponent 65537.
[[nodiscard]] KeyPair generate_rsa_keypair(int keysize);

// Writes the key's DER encoding to `filename` (owner-only for a private key, from its first
// byte). Prints "Exception raised at save key file" and the reason, and returns false, on a
// file error.
[[nodiscard]] bool save_key(const std::filesystem::path& filename, const PrivateKey& key);
[[nodiscard]] bool save_key(const std::filesystem::path& filename, const PublicKey& key);

// Reads a key saved by save_key. Prints "Exception raised at load key file" and the reason, and
// returns nothing, on a file error. Throws CryptoError when the file holds no RSA key.
[[nodiscard]] std::optional<AnyKey> load_key(const std::filesystem::path& filename);

}  // namespace velquorra::rsa_helper
