#include "internal/columns.hpp"

#include "internal/text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::internal::columns {
namespace {

[[noreturn]] void throw_not_integer(const Value& value, std::string_view what) {
  throw DatabaseError(std::string(what) + " is not an integer: " + escape_for_console(to_text(value)));
}

}  // namespace

std::int64_t integer(const Value& value, std::string_view what) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  throw_not_integer(value, what);
}

std::optional<std::int64_t> optional_integer(const Value& value, std::string_view what) {
  if (is_null(value)) return std::nullopt;
  return integer(value, what);
}

std::optional<std::int64_t> optional_integer(const std::optional<Value>& value, std::string_view what) {
  if (!value) return std::nullopt;
  return optional_integer(*value, what);
}

std::int64_t id_or_zero(const Value& value, std::string_view what) { return is_null(value) ? 0 : integer(value, what); }

std::int64_t node_id_or_zero(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value); text != nullptr && text->empty()) return 0;
  return id_or_zero(value, "node id");
}

std::int64_t integer_from_text(const Value& value, std::string_view what) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  const auto* text = std::get_if<std::string>(&value);
  const auto number = text != nullptr ? parse_decimal_int64(*text) : std::nullopt;
  if (!number) throw_not_integer(value, what);
  return *number;
}

std::optional<std::string> optional_text(const Value& value) {
  if (is_null(value)) return std::nullopt;
  return to_text(value);
}

std::string text_or_empty(const Value& value) { return is_null(value) ? std::string() : to_text(value); }

void require_columns(const Row& row, std::size_t expected) {
  if (row.size() == expected) return;
  throw DatabaseError("a row of " + std::to_string(row.size()) + " columns where " + std::to_string(expected) +
                      " were expected");
}

std::vector<std::int64_t> first_column_ids(const std::vector<Row>& rows, std::string_view what) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const Row& row : rows) ids.push_back(id_or_zero(row.front(), what));
  return ids;
}

}  // namespace velquorra::internal::columns
