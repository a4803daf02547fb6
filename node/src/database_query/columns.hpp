// Conversions of the values that queries return into the types the operations hand out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velquorra/value.hpp"

namespace velquorra::database_query::columns {

// An integer column's value. Throws DatabaseError naming `what` when it holds anything else.
[[nodiscard]] std::int64_t integer(const Value& value, std::string_view what);

// An integer column's value, or nothing when it holds nothing. Throws as integer() does.
[[nodiscard]] std::optional<std::int64_t> optional_integer(const std::optional<Value>& value, std::string_view what);

// An id column's value; 0, the id no row has, when it holds nothing.
[[nodiscard]] std::int64_t id_or_zero(const Value& value, std::string_view what);

// A finger's node id; 0, no node, when it holds nothing or the empty text. Throws DatabaseError
// for any other value that is no integer.
[[nodiscard]] std::int64_t node_id_or_zero(const Value& value);

// An integer kept as decimal text in a text column (ASCII whitespace around it and a sign
// allowed), or an integer. Throws DatabaseError naming `what` otherwise.
[[nodiscard]] std::int64_t integer_from_text(const Value& value, std::string_view what);

// A text column's value, or nothing when it holds nothing.
[[nodiscard]] std::optional<std::string> optional_text(const Value& value);

// A text column's value; the empty text when it holds nothing.
[[nodiscard]] std::string text_or_empty(const Value& value);

// The first column of every row, as ids.
[[nodiscard]] std::vector<std::int64_t> first_column_ids(const std::vector<Row>& rows, std::string_view what);

}  // namespace velquorra::database_query::columns
