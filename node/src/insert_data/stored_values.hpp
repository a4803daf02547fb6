// The key and nonces of an owned item as its row stores them, and the read of that row.
#pragma once

#include <optional>
#include <string_view>

#include "velquorra/database_connection.hpp"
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

// An item's stored key and next safe nonce, as its row holds them: read for a new version, and
// again when that version is recorded.
struct KeyAndNextSafeNonce {
  Value key;
  Value next_safe_iv;
};

// The key and next safe nonce in the row of the item `name`, or nothing when it has no row.
[[nodiscard]] std::optional<KeyAndNextSafeNonce> read_key_and_next_safe_nonce(
    database_connection::Connection& connection, std::string_view name);

}  // namespace velquorra::insert_data
