/*
 * Binds OpenSSL's release functions to the handles' deleter and turns failed calls into
 * exceptions. sha256 hands a failure to throw_openssl_error, which reads OpenSSL's error queue and
 * so has to run before another call changes it.
 */
#include "internal/openssl.hpp"

#include <openssl/err.h>

#include <array>
#include <string>
#include <type_traits>

#include "velquorra/error.hpp"

static_assert(std::is_same_v<EVP_PKEY, evp_pkey_st> && std::is_same_v<EVP_CIPHER_CTX, evp_cipher_ctx_st>,
              "the public headers name OpenSSL's types by their struct names");

namespace velquorra::detail {
template <>
VELQUORRA_NODE_EXPORT void Free<EVP_PKEY>::operator()(EVP_PKEY* key) const noexcept {
  // Drops one reference; the key is destroyed with the last one.
  EVP_PKEY_free(key);
}
template <>
void Free<EVP_PKEY_CTX>::operator()(EVP_PKEY_CTX* context) const noexcept {
  EVP_PKEY_CTX_free(context);
}
template <>
void Free<EVP_MD_CTX>::operator()(EVP_MD_CTX* context) const noexcept {
  EVP_MD_CTX_free(context);
}
template <>
VELQUORRA_NODE_EXPORT void Free<EVP_CIPHER_CTX>::operator()(EVP_CIPHER_CTX* context) const noexcept {
  EVP_CIPHER_CTX_free(context);
}
}  // namespace velquorra::detail

namespace velquorra::internal {

void throw_openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  // Later entries are dropped so that the next failure does not report an error left over from
  // this one.
  ERR_clear_error();
  std::string message(what);
  // An empty queue gives 0, and the message is then `what` alone.
  if (code != 0) {
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    message += ": ";
    message += text.data();
  }
  throw CryptoError(message);
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw_openssl_error("cannot hash with SHA-256");
  }
  return digest;
}

}  // namespace velquorra::internal
