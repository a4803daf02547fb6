#include "velquorra/secret.hpp"

#include <openssl/crypto.h>

namespace velquorra::detail {

void cleanse(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

}  // namespace velquorra::detail
