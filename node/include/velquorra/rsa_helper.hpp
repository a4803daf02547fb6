/// @file
/// RSA operations on the node's keys: the key pair in use, key generation and key files;
/// encryption to a public key, signatures (called digests here) and the signed address string.
///
/// Shared with the rest of the process: the program folder (the node database), the working
/// directory (relative key file paths) and the console sink. The library is meant for one thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "velquorra/export.hpp"
#include "velquorra/keys.hpp"

/// RSA operations on the node's keys: the key pair, key files, encryption and signatures.
namespace velquorra::rsa_helper {

/// A private key and its public half.
using KeyPair = std::pair<PrivateKey, PublicKey>;
/// A private or a public key, as a key file holds one.
using AnyKey = std::variant<PrivateKey, PublicKey>;

/// The key pair in use, decoded from the newest `rsa` row.
///
/// With no stored pair: nothing when `noerror` is true, else prints "#Error: RSA Keypair not found
/// in database!" and throws ProcessExit{-7}. Throws CryptoError when a stored text is not a valid
/// key.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<KeyPair> get_rsa_keypair(bool noerror = false);

/// Decodes a private-key hex and a public-key hex into key objects, as get_rsa_keypair does.
///
/// Throws CryptoError when either text is not a valid key.
[[nodiscard]] VELQUORRA_NODE_EXPORT KeyPair keypair_from_hex(std::string_view textkey_prv,
                                                             std::string_view textkey_pub);

/// Prints "Generating RSA Key pair, please wait..." and generates a new key whose modulus has
/// exactly `keysize` bits, with the public exponent 65537.
[[nodiscard]] VELQUORRA_NODE_EXPORT KeyPair generate_rsa_keypair(int keysize);

/// Writes the private key's DER encoding to `filename`, owner-only (files::kOwnerOnlyMode) from
/// its first byte.
///
/// Prints "Exception raised at save key file" and the reason, and returns false, on a file error.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool save_key(const std::filesystem::path& filename, const PrivateKey& key);
/// Writes the public key's DER encoding to `filename`, readable by all
/// (files::kReadableByAllMode).
///
/// Prints "Exception raised at save key file" and the reason, and returns false, on a file error.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool save_key(const std::filesystem::path& filename, const PublicKey& key);

/// Reads a key saved by save_key.
///
/// Prints "Exception raised at load key file" and the reason, and returns nothing, on a file
/// error. Throws CryptoError when the file holds no RSA key.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<AnyKey> load_key(const std::filesystem::path& filename);

/// @name Encryption and signatures
/// k in this group is the length of the key's modulus in bytes (512 for a 4096-bit key).
/// @{

/// RSAES-OAEP with SHA-1, MGF1-SHA-1 and an empty label: k bytes, different on every call.
///
/// Throws CryptoError for a message longer than k - 42 bytes.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes pub_encrypt(const PublicKey& pubkey, std::span<const std::uint8_t> message);
/// The message pub_encrypt() encrypted.
///
/// Throws CryptoError when `message` does not decrypt under the key (another key, altered bytes, a
/// length other than k).
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes prv_decrypt(const PrivateKey& prvkey, std::span<const std::uint8_t> message);

/// The RSASSA-PKCS1-v1_5 signature of the message's SHA-512 hash: k bytes, the same for the same
/// key and message.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes create_digest(std::span<const std::uint8_t> message,
                                                        const PrivateKey& rsa_prv_key);
/// The same for text, signed as its UTF-8 bytes after a warning line.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes create_digest(std::string_view message, const PrivateKey& rsa_prv_key);
/// True when `signature` is create_digest() of `message` under the matching private key.
///
/// False for any other signature (wrong key, altered message, wrong length or form), never an
/// error.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool verify_digest(std::span<const std::uint8_t> message,
                                                       const PublicKey& rsa_pub_key,
                                                       std::span<const std::uint8_t> signature);

/// The signed form of a node's address: ip "_" port "_" public-key hex "_end".
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes _make_address_string(BytesOrText ip, BytesOrText port, BytesOrText pub_key);
/// create_digest() of the address string, without a warning line.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes create_address_digest(const PrivateKey& rsa_prv_key, BytesOrText ip,
                                                                BytesOrText port, BytesOrText pub_key);
/// verify_digest() of the address string as received; never an error.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool verify_address_digest(std::span<const std::uint8_t> bmessage,
                                                               std::span<const std::uint8_t> digest,
                                                               const PublicKey& pub_key);

/// The SHA-256 hash of the message as 64 lowercase hex characters (ASCII bytes).
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes _sha(BytesOrText message);

/// The legacy signature text: "0x" and the lowercase hex, without leading zeros, of the
/// RSASSA-PKCS1-v1_5 (SHA-256) signature of the message's _sha() text, read as a big-endian number.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes create_digest_old(std::span<const std::uint8_t> message,
                                                            const PrivateKey& rsa_prv_key);
/// The same for text, signed as its UTF-8 bytes after the warning line of create_digest().
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes create_digest_old(std::string_view message, const PrivateKey& rsa_prv_key);
/// True when `digest` (hex, "0x" optional, either case) is create_digest_old() of `message` under
/// the matching private key.
///
/// Throws CryptoError when `digest` is not a hexadecimal number.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool verify_digest_old(BytesOrText message, const PublicKey& rsa_pub_key,
                                                           BytesOrText digest);

/// @}

}  // namespace velquorra::rsa_helper
