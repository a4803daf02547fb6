// Encryption to a public key, signatures, the signed address string and the legacy signature.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cctype>
#include <ostream>

#include "internal/hex.hpp"
#include "internal/openssl.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/error.hpp"
#include "velquorra/rsa_helper.hpp"

namespace velquorra::rsa_helper {
namespace {

using detail::Handle;
using internal::throw_openssl_error;

// Shared by the text overloads of create_digest and create_digest_old, which print it on every
// call.
constexpr std::string_view kTextMessageWarning =
    "Warning: create_digest was called with non-bytes variable: auto encodes it to bytes";

std::span<const std::uint8_t> utf8_bytes(std::string_view text) { return BytesOrText(text).bytes(); }

// Runs an OpenSSL operation that first reports the length of its output (called with no output
// buffer) and then fills it; throws CryptoError with `what` when either call fails.
template <typename Operation>
Bytes with_output_length(Operation operation, std::string_view what) {
  std::size_t length = 0;
  if (operation(nullptr, &length) != 1) throw_openssl_error(what);
  Bytes output(length);
  if (operation(output.data(), &length) != 1) throw_openssl_error(what);
  // The first call may report only an upper bound. Decrypting with a 4096-bit key can announce 512
  // bytes and then yield a 5-byte message, so the output is cut to the length the second call
  // stored.
  output.resize(length);
  return output;
}

// An RSASSA-PKCS1-v1_5 signature of the `hash` digest of `message`.
Bytes sign(const PrivateKey& key, const EVP_MD* hash, std::span<const std::uint8_t> message) {
  Handle<EVP_MD_CTX> context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_context = nullptr;  // owned by `context`
  if (!context || EVP_DigestSignInit(context.get(), &key_context, hash, nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1) {
    throw_openssl_error("cannot set up RSA signing");
  }
  // The operation runs twice on one context. Without an output buffer EVP_DigestSign only reports
  // the size, so the message is hashed once, in the second call.
  return with_output_length(
      [&](unsigned char* out, std::size_t* length) {
        return EVP_DigestSign(context.get(), out, length, message.data(), message.size());
      },
      "cannot sign");
}

// True when `signature` is the RSASSA-PKCS1-v1_5 signature of the `hash` digest of `message`.
// Any failure, whatever its cause, is a signature that does not verify.
bool verifies(const PublicKey& key, const EVP_MD* hash, std::span<const std::uint8_t> message,
              std::span<const std::uint8_t> signature) {
  Handle<EVP_MD_CTX> context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_context = nullptr;  // owned by `context`
  // The chain stops at the first failed step, a null context included. Each result is compared
  // with 1 because OpenSSL can report errors as negative values, which would count as true.
  const bool valid =
      context && EVP_DigestVerifyInit(context.get(), &key_context, hash, nullptr, key.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A rejected signature is a normal answer here, so its entries must not stay in the thread's
  // error queue for a later call to report.
  ERR_clear_error();
  return valid;
}

// A context for RSAES-OAEP with SHA-1, MGF1-SHA-1 and an empty label on `key`, set up by `init`.
Handle<EVP_PKEY_CTX> oaep_context(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
  Handle<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The order matters: init selects encryption or decryption, and the two digests can be set only
  // once the padding is OAEP. Both sides must use the same digests, or decryption fails.
  if (!context || init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1()) != 1) {
    throw_openssl_error("cannot set up RSA-OAEP");
  }
  return context;
}

// The big-endian bytes of the number written in hex in `digest` ("0x" optional, either case,
// ASCII whitespace around it), without leading zero bytes; nothing for a negative number.
std::optional<Bytes> legacy_signature_number(std::span<const std::uint8_t> digest) {
  std::string_view text =
      internal::trim_ascii_whitespace(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  bool negative = false;
  if (text.starts_with('-') || text.starts_with('+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The prefix is looked for after the sign, so "-0x1f" is accepted as a number and "0x-1f" is
  // not.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  const bool all_hex =
      std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  // This also catches input with nothing after the sign or prefix, such as "0x". Such text throws,
  // whereas a negative number gives an empty optional.
  if (text.empty() || !all_hex) {
    throw CryptoError("legacy signature is not a hexadecimal number: " +
                      std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  }
  // For all zeros find_first_not_of returns npos, which min limits to the size, leaving empty
  // text. Zero therefore becomes an empty byte string, and "-0" is not treated as negative below.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (negative && !text.empty()) return std::nullopt;
  // Hex decoding needs whole bytes: "0x0abc" is "abc" by now, gets one zero in front and becomes
  // the two bytes 0a bc.
  std::string even(text.size() % 2, '0');
  even += text;
  return internal::hex_decode(even);
}

}  // namespace

// OAEP with SHA-1 takes 42 bytes of the modulus length, so a 4096-bit key encrypts at most 512 -
// 42 = 470 bytes. The padding is random, so equal messages give different results.
Bytes pub_encrypt(const PublicKey& pubkey, std::span<const std::uint8_t> message) {
  const Handle<EVP_PKEY_CTX> context = oaep_context(pubkey.get(), EVP_PKEY_encrypt_init);
  return with_output_length(
      [&](unsigned char* out, std::size_t* length) {
        return EVP_PKEY_encrypt(context.get(), out, length, message.data(), message.size());
      },
      "cannot encrypt with RSA-OAEP (the message may be too long for the key)");
}

Bytes prv_decrypt(const PrivateKey& prvkey, std::span<const std::uint8_t> message) {
  const Handle<EVP_PKEY_CTX> context = oaep_context(prvkey.get(), EVP_PKEY_decrypt_init);
  return with_output_length(
      [&](unsigned char* out, std::size_t* length) {
        return EVP_PKEY_decrypt(context.get(), out, length, message.data(), message.size());
      },
      "cannot decrypt with RSA-OAEP");
}

Bytes create_digest(std::span<const std::uint8_t> message, const PrivateKey& rsa_prv_key) {
  return sign(rsa_prv_key, EVP_sha512(), message);
}

Bytes create_digest(std::string_view message, const PrivateKey& rsa_prv_key) {
  console::out() << kTextMessageWarning << '\n';
  // PKCS #1 v1.5 signing is deterministic, so the text gives the same signature as its bytes
  // passed to the other overload.
  return create_digest(utf8_bytes(message), rsa_prv_key);
}

bool verify_digest(std::span<const std::uint8_t> message, const PublicKey& rsa_pub_key,
                   std::span<const std::uint8_t> signature) {
  return verifies(rsa_pub_key, EVP_sha512(), message, signature);
}

// Joins the fields as ip_port_key_end. Signer and verifier must build identical bytes, so a change
// to the separators or the order invalidates existing address signatures.
Bytes _make_address_string(BytesOrText ip, BytesOrText port, BytesOrText pub_key) {
  constexpr std::string_view kSeparator = "_";
  constexpr std::string_view kTerminator = "_end";
  Bytes address;
  // The 6 covers two one-byte separators and the four bytes of "_end": the fields "a", "1" and "k"
  // give "a_1_k_end", 3 + 6 = 9 bytes.
  address.reserve(ip.bytes().size() + port.bytes().size() + pub_key.bytes().size() + 6);
  const auto append = [&address](std::span<const std::uint8_t> field) {
    address.insert(address.end(), field.begin(), field.end());
  };
  append(ip.bytes());
  append(utf8_bytes(kSeparator));
  append(port.bytes());
  append(utf8_bytes(kSeparator));
  append(pub_key.bytes());
  append(utf8_bytes(kTerminator));
  return address;
}

Bytes create_address_digest(const PrivateKey& rsa_prv_key, BytesOrText ip, BytesOrText port, BytesOrText pub_key) {
  // The temporary address string lives until the end of this full expression, so the span stays
  // valid while it is signed.
  return create_digest(std::span<const std::uint8_t>(_make_address_string(ip, port, pub_key)), rsa_prv_key);
}

bool verify_address_digest(std::span<const std::uint8_t> bmessage, std::span<const std::uint8_t> digest,
                           const PublicKey& pub_key) {
  return verify_digest(bmessage, pub_key, digest);
}

// Returns the digest as 64 hex characters, not as 32 raw bytes; the legacy signature is made over
// that text.
Bytes _sha(BytesOrText message) {
  const std::string text = internal::hex_encode(internal::sha256(message.bytes()));
  return Bytes(text.begin(), text.end());
}

Bytes create_digest_old(std::span<const std::uint8_t> message, const PrivateKey& rsa_prv_key) {
  // The message is hashed twice: sign applies SHA-256 again to the hex text from _sha.
  // verify_digest_old has to repeat both steps.
  const Bytes signature = sign(rsa_prv_key, EVP_sha256(), _sha(message));
  std::string digits = internal::hex_encode(signature);
  // The legacy form is a number, so leading zeros are dropped: a signature starting 0a 1b is
  // written "0xa1b...". The limit of size() - 1 keeps one digit if all are zero.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  const std::string text = "0x" + digits;
  return Bytes(text.begin(), text.end());
}

Bytes create_digest_old(std::string_view message, const PrivateKey& rsa_prv_key) {
  console::out() << kTextMessageWarning << '\n';
  return create_digest_old(utf8_bytes(message), rsa_prv_key);
}

// Text that is not a hexadecimal number makes this throw CryptoError, while a negative or too long
// number returns false.
bool verify_digest_old(BytesOrText message, const PublicKey& rsa_pub_key, BytesOrText digest) {
  const Bytes hash_text = _sha(message);
  const std::optional<Bytes> number = legacy_signature_number(digest.bytes());
  // Verification needs a signature exactly as long as the modulus, but the number lost its leading
  // zeros. With a 4096-bit key, a number of 511 bytes gets one zero byte in front to make 512; the
  // size check below keeps that subtraction from wrapping around.
  const auto key_bytes = static_cast<std::size_t>(EVP_PKEY_get_size(rsa_pub_key.get()));
  if (!number || number->size() > key_bytes) return false;
  // Back to a k-byte signature; one not below the modulus fails verification by itself.
  Bytes signature(key_bytes - number->size(), 0);
  signature.insert(signature.end(), number->begin(), number->end());
  return verifies(rsa_pub_key, EVP_sha256(), hash_text, signature);
}

}  // namespace velquorra::rsa_helper
