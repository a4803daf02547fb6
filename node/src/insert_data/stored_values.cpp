#include "insert_data/stored_values.hpp"

#include <string>
#include <utility>
#include <variant>

#include "internal/columns.hpp"
#include "internal/hex.hpp"
#include "velquorra/insert_data.hpp"

namespace velquorra::insert_data {
namespace {

// The text of a stored key without its trailing line break; nothing when the value is no text.
std::optional<std::string> stored_key_text(const Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return std::nullopt;
  return chomp(*text);
}

}  // namespace

std::optional<encryption::Nonce> stored_nonce(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    if (*number < 0) return std::nullopt;
    return static_cast<encryption::Nonce>(*number);
  }
  if (const auto* text = std::get_if<std::string>(&value)) return encryption::parse_nonce(*text);
  return std::nullopt;
}

std::optional<Bytes> stored_key(const Value& value) {
  const std::optional<std::string> text = stored_key_text(value);
  if (!text) return std::nullopt;
  return internal::hex_decode(*text);
}

std::optional<Bytes> parse_stored_key(const Value& value) {
  const std::optional<std::string> text = stored_key_text(value);
  if (!text) return std::nullopt;
  return internal::parse_hex(*text);
}

std::optional<KeyAndNextSafeNonce> read_key_and_next_safe_nonce(database_connection::Connection& connection,
                                                                std::string_view name) {
  std::optional<Row> row =
      connection.execute("SELECT key, next_safe_iv FROM data_owned WHERE NAME = ?", {std::string(name)}).fetch_one();
  if (!row) return std::nullopt;
  auto [key, next_safe_iv] = internal::columns::read_row<Value, Value>(std::move(*row), {"key", "next_safe_iv"});
  return KeyAndNextSafeNonce{std::move(key), std::move(next_safe_iv)};
}

}  // namespace velquorra::insert_data
