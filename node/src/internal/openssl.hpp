// OpenSSL objects as handles, and the error text of a refused OpenSSL call.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "velquorra/detail/handle.hpp"

// EVP_PKEY and EVP_CIPHER_CTX are the evp_pkey_st and evp_cipher_ctx_st that the public headers
// name; their specializations are declared there too, and here again for code that includes only
// this header.
namespace velquorra::detail {

template <>
// NOLINTNEXTLINE(readability-redundant-declaration)
void Free<EVP_PKEY>::operator()(EVP_PKEY* key) const noexcept;
template <>
void Free<EVP_PKEY_CTX>::operator()(EVP_PKEY_CTX* context) const noexcept;
template <>
void Free<EVP_MD_CTX>::operator()(EVP_MD_CTX* context) const noexcept;
template <>
// NOLINTNEXTLINE(readability-redundant-declaration)
void Free<EVP_CIPHER_CTX>::operator()(EVP_CIPHER_CTX* context) const noexcept;

}  // namespace velquorra::detail

namespace velquorra::internal {

// Throws CryptoError with `what` and the oldest queued OpenSSL error, and clears the queue.
[[noreturn]] void throw_openssl_error(std::string_view what);

// The SHA-256 digest of `bytes`. Throws CryptoError if OpenSSL refuses.
[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace velquorra::internal
