/// @file
/// RSA key objects: a private key signs and decrypts, a public key verifies and encrypts.
///
/// Both share ownership of the cryptography library's key, so copies are cheap.
///
/// Shared with the rest of the process: nothing. The library is meant for one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velquorra/detail/handle.hpp"
#include "velquorra/export.hpp"
#include "velquorra/secret.hpp"
#include "velquorra/value.hpp"

struct evp_pkey_st;

namespace velquorra {

namespace detail {
template <>
// NOLINTNEXTLINE(readability-redundant-declaration): the library's OpenSSL header declares it too
VELQUORRA_NODE_EXPORT void Free<evp_pkey_st>::operator()(evp_pkey_st* key) const noexcept;

// Shares one key between copies by taking a reference on it.
class VELQUORRA_NODE_EXPORT SharedKey {
 public:
  explicit SharedKey(evp_pkey_st* owned);
  SharedKey(const SharedKey& other);
  SharedKey& operator=(const SharedKey& other);
  SharedKey(SharedKey&&) noexcept = default;
  SharedKey& operator=(SharedKey&&) noexcept = default;
  ~SharedKey() = default;

  [[nodiscard]] evp_pkey_st* get() const noexcept { return key_.get(); }

 private:
  Handle<evp_pkey_st> key_;
};
}  // namespace detail

/// An RSA public key: verifies signatures and encrypts.
///
/// Two public keys compare equal (==) when their DER encodings are equal.
class VELQUORRA_NODE_EXPORT PublicKey {
 public:
  /// Imports an X.509 SubjectPublicKeyInfo (or a bare PKCS#1 RSAPublicKey) in DER, or nothing
  /// when the bytes are not exactly one RSA public key.
  [[nodiscard]] static std::optional<PublicKey> parse_der(std::span<const std::uint8_t> der);
  /// Imports the DER as parse_der() does.
  ///
  /// Throws CryptoError, saying why, when the bytes are not exactly one RSA public key.
  static PublicKey from_der(std::span<const std::uint8_t> der);
  /// Decodes the hex text (either case, whitespace between digit pairs) and imports it as
  /// from_der() does.
  static PublicKey from_hex(std::string_view hex);

  /// Takes ownership of `key`.
  ///
  /// Throws CryptoError when it is no RSA key.
  explicit PublicKey(evp_pkey_st* key);

  /// SubjectPublicKeyInfo in DER.
  [[nodiscard]] Bytes der() const;
  /// SubjectPublicKeyInfo in DER as lowercase hex: the node's public-key hex.
  [[nodiscard]] std::string hex() const;
  /// Length of the modulus in bits.
  [[nodiscard]] int bits() const;
  /// The cryptography library's key, which this object keeps owning.
  [[nodiscard]] evp_pkey_st* get() const noexcept { return key_.get(); }

  /// True when both are the same public key (equal DER encodings).
  friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.der() == b.der(); }

 private:
  detail::SharedKey key_;
};

/// An RSA private key: signs and decrypts.
class VELQUORRA_NODE_EXPORT PrivateKey {
 public:
  /// Imports a PKCS#1 RSAPrivateKey (or an unencrypted PKCS#8 PrivateKeyInfo) in DER, or
  /// nothing when the bytes are not exactly one RSA private key.
  [[nodiscard]] static std::optional<PrivateKey> parse_der(std::span<const std::uint8_t> der);
  /// Imports the DER as parse_der() does.
  ///
  /// Throws CryptoError, saying why, when the bytes are not exactly one RSA private key.
  static PrivateKey from_der(std::span<const std::uint8_t> der);
  /// Decodes the hex text (either case, whitespace between digit pairs) and imports it as
  /// from_der() does.
  static PrivateKey from_hex(std::string_view hex);

  /// Takes ownership of `key`.
  ///
  /// Throws CryptoError when it is no RSA key.
  explicit PrivateKey(evp_pkey_st* key);

  /// PKCS#1 RSAPrivateKey in DER, in memory that is wiped when freed.
  ///
  /// The result holds secret material: never print or log it.
  [[nodiscard]] SecretBytes der() const;
  /// PKCS#1 RSAPrivateKey in DER as lowercase hex: the node's private-key hex, in memory that is
  /// wiped when freed.
  ///
  /// The result holds secret material: never print or log it.
  [[nodiscard]] SecretText hex() const;
  /// The public half of this key.
  [[nodiscard]] PublicKey public_key() const;
  /// True when the key's numbers belong together (its primes make its modulus, its exponents undo
  /// each other).
  ///
  /// A key that decodes may still fail this, and would then sign and decrypt wrongly.
  [[nodiscard]] bool is_consistent() const;
  /// Length of the modulus in bits.
  [[nodiscard]] int bits() const;
  /// The cryptography library's key, which this object keeps owning.
  [[nodiscard]] evp_pkey_st* get() const noexcept { return key_.get(); }

 private:
  detail::SharedKey key_;
};

}  // namespace velquorra
