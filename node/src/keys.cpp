#include "velquorra/keys.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <optional>
#include <utility>

#include "internal/hex.hpp"
#include "internal/openssl.hpp"
#include "velquorra/error.hpp"

namespace velquorra {
namespace {

using detail::Handle;

// Takes ownership of `key`; throws unless it is an RSA key.
evp_pkey_st* require_rsa(evp_pkey_st* key) {
  // Owning the key before the test means that a rejected one is freed when the throw unwinds.
  Handle<EVP_PKEY> owned(key);
  if (!owned || EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_RSA) throw CryptoError("not an RSA key");
  return owned.release();
}

// Why decoded DER is not one RSA key; kNone when it is.
enum class DerProblem { kNone, kUndecodable, kNotRsa, kTrailingBytes };

// What a decoder made of DER bytes: the key, and why it cannot be used, if it cannot.
struct DecodedKey {
  Handle<EVP_PKEY> key;
  DerProblem problem;
};

// Takes ownership of `key`, which the decoder read up to `end_read`: usable when it is an RSA key
// and the decoder consumed every byte of the input.
DecodedKey checked_rsa(EVP_PKEY* key, const unsigned char* end_of_input, const unsigned char* end_read) {
  Handle<EVP_PKEY> owned(key);
  DerProblem problem = DerProblem::kNone;
  if (!owned) {
    problem = DerProblem::kUndecodable;
  } else if (EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_RSA) {
    problem = DerProblem::kNotRsa;
  } else if (end_read != end_of_input) {
    problem = DerProblem::kTrailingBytes;
  }
  return {std::move(owned), problem};
}

// The key, or nothing when it cannot be used. The decoder's errors are dropped: they say no more
// than that.
Handle<EVP_PKEY> usable_or_nothing(DecodedKey decoded) {
  ERR_clear_error();
  if (decoded.problem != DerProblem::kNone) return nullptr;
  return std::move(decoded.key);
}

// The key; throws CryptoError saying why, `what` naming the kind of key, when it cannot be used.
// An undecodable key's error names the decoder's reason, still queued.
Handle<EVP_PKEY> usable_or_throw(DecodedKey decoded, std::string_view what) {
  if (decoded.problem == DerProblem::kUndecodable) {
    internal::throw_openssl_error(std::string(what) + " is not a DER-encoded RSA key");
  }
  if (decoded.problem == DerProblem::kNotRsa) throw CryptoError(std::string(what) + " is not an RSA key");
  if (decoded.problem == DerProblem::kTrailingBytes) throw CryptoError(std::string(what) + " has bytes after the key");
  return std::move(decoded.key);
}

DecodedKey decode_private(std::span<const std::uint8_t> der) {
  ERR_clear_error();
  const unsigned char* cursor = der.data();
  EVP_PKEY* key = d2i_PrivateKey_ex(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size()), nullptr, nullptr);
  return checked_rsa(key, der.data() + der.size(), cursor);
}

DecodedKey decode_public(std::span<const std::uint8_t> der) {
  ERR_clear_error();
  const unsigned char* cursor = der.data();
  EVP_PKEY* key = d2i_PUBKEY_ex(nullptr, &cursor, static_cast<long>(der.size()), nullptr, nullptr);
  if (key == nullptr) {
    // A bare PKCS#1 RSAPublicKey, without the SubjectPublicKeyInfo wrapper.
    ERR_clear_error();
    cursor = der.data();
    key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size()));
  }
  return checked_rsa(key, der.data() + der.size(), cursor);
}

template <typename Result, typename Encode>
Result encode_der(EVP_PKEY* key, Encode encode, std::string_view what) {
  unsigned char* buffer = nullptr;
  const int length = encode(key, &buffer);
  if (length <= 0) internal::throw_openssl_error(std::string("cannot encode the ") + std::string(what));
  Result der(buffer, buffer + length);
  OPENSSL_clear_free(buffer, static_cast<std::size_t>(length));
  return der;
}

// `key` with one more reference taken on it, for a second owner; null stays null.
EVP_PKEY* another_reference(EVP_PKEY* key) {
  if (key != nullptr && EVP_PKEY_up_ref(key) != 1) internal::throw_openssl_error("cannot share the key");
  return key;
}

}  // namespace

namespace detail {

SharedKey::SharedKey(evp_pkey_st* owned) : key_(owned) {
  if (!key_) throw CryptoError("no key");
}

SharedKey::SharedKey(const SharedKey& other) : key_(another_reference(other.key_.get())) {}

SharedKey& SharedKey::operator=(const SharedKey& other) {
  // The copy is made first and then moved in, so a copy that throws leaves the old key in place.
  if (this != &other) *this = SharedKey(other);
  return *this;
}

}  // namespace detail

PublicKey::PublicKey(evp_pkey_st* key) : key_(require_rsa(key)) {}

std::optional<PublicKey> PublicKey::parse_der(std::span<const std::uint8_t> der) {
  Handle<EVP_PKEY> key = usable_or_nothing(decode_public(der));
  if (!key) return std::nullopt;
  return PublicKey(key.release());
}

PublicKey PublicKey::from_der(std::span<const std::uint8_t> der) {
  return PublicKey(usable_or_throw(decode_public(der), "public key").release());
}

PublicKey PublicKey::from_hex(std::string_view hex) { return from_der(internal::hex_decode(hex)); }

Bytes PublicKey::der() const { return encode_der<Bytes>(get(), i2d_PUBKEY, "public key"); }

std::string PublicKey::hex() const { return internal::hex_encode(der()); }

int PublicKey::bits() const { return EVP_PKEY_get_bits(get()); }

PrivateKey::PrivateKey(evp_pkey_st* key) : key_(require_rsa(key)) {}

std::optional<PrivateKey> PrivateKey::parse_der(std::span<const std::uint8_t> der) {
  Handle<EVP_PKEY> key = usable_or_nothing(decode_private(der));
  if (!key) return std::nullopt;
  return PrivateKey(key.release());
}

PrivateKey PrivateKey::from_der(std::span<const std::uint8_t> der) {
  return PrivateKey(usable_or_throw(decode_private(der), "private key").release());
}

PrivateKey PrivateKey::from_hex(std::string_view hex) {
  // Decoded straight into wiped storage, so that no way out, a malformed text included, leaves a
  // copy of the key.
  SecretBytes der(hex.size() / 2);
  der.resize(internal::hex_decode_to(hex, der.data()));
  return from_der(der);
}

// i2d_PrivateKey writes an RSA key in its type-specific form, the PKCS#1 RSAPrivateKey.
SecretBytes PrivateKey::der() const { return encode_der<SecretBytes>(get(), i2d_PrivateKey, "private key"); }

SecretText PrivateKey::hex() const {
  const SecretBytes der_bytes = der();
  SecretText text(der_bytes.size() * 2, '\0');
  internal::hex_encode_to(der_bytes, text.data());
  return text;
}

PublicKey PrivateKey::public_key() const {
  // Round-trip through SubjectPublicKeyInfo so that the public key holds no private part.
  return PublicKey::from_der(encode_der<Bytes>(get(), i2d_PUBKEY, "public key"));
}

bool PrivateKey::is_consistent() const {
  const Handle<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, get(), nullptr));
  // A context that cannot be created also counts as inconsistent; the caller gets no separate
  // error.
  const bool consistent = context && EVP_PKEY_pairwise_check(context.get()) == 1;
  ERR_clear_error();
  return consistent;
}

int PrivateKey::bits() const { return EVP_PKEY_get_bits(get()); }

}  // namespace velquorra
