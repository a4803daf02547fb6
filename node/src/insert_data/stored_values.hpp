// The key and nonces of an owned item as its row stores them.
#pragma once

#include <optional>

#include "velquorra/encryption.hpp"
#include "velquorra/value.hpp"

namespace velquorra::insert_data {

// A stored nonce: a non-negative integer, or its decimal text; nothing for anything else.
[[nodiscard]] std::optional<encryption::Nonce> stored_nonce(const Value& value);

// A stored key: hex text, a trailing line break allowed; nothing when there is no text. Throws
// CryptoError for text that is not hex.
[[nodiscard]] std::optional<Bytes> stored_key(const Value& value);

// The same, but nothing also for text that is not hex: a row that holds no key any version can
// have been encrypted under.
[[nodiscard]] std::optional<Bytes> parse_stored_key(const Value& value);

}  // namespace velquorra::insert_data
