// Conversions of the values that queries return into the types the operations hand out, one
// value at a time or a whole row at once (read_row).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "velquorra/value.hpp"

namespace velquorra::internal::columns {

// An integer column's value. Throws DatabaseError naming `what` when it holds anything else.
[[nodiscard]] std::int64_t integer(const Value& value, std::string_view what);

// An integer column's value, or nothing when it holds nothing. Throws as integer() does.
[[nodiscard]] std::optional<std::int64_t> optional_integer(const Value& value, std::string_view what);
// The same for a value that may be absent (query_one's), which holds nothing when absent.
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

// --- Whole rows --------------------------------------------------------------------------------

// How read_row converts a column, by the type named for it. A type the operations hand out
// stands for its usual conversion above; the tags below name the others.
template <typename Kind>
struct Column;

// integer(): an integer, or DatabaseError naming the column.
template <>
struct Column<std::int64_t> {
  using type = std::int64_t;
  static type read(const Value& value, std::string_view name) { return integer(value, name); }
};

// optional_integer(): nothing for NULL, else as integer().
template <>
struct Column<std::optional<std::int64_t>> {
  using type = std::optional<std::int64_t>;
  static type read(const Value& value, std::string_view name) { return optional_integer(value, name); }
};

// optional_text(): nothing for NULL, else the value as text.
template <>
struct Column<std::optional<std::string>> {
  using type = std::optional<std::string>;
  static type read(const Value& value, std::string_view /*name*/) { return optional_text(value); }
};

// text_or_empty(): the empty text for NULL, else the value as text.
template <>
struct Column<std::string> {
  using type = std::string;
  static type read(const Value& value, std::string_view /*name*/) { return text_or_empty(value); }
};

// The value as SQLite gave it, for a caller that weighs its storage class itself.
template <>
struct Column<Value> {
  using type = Value;
  static type read(Value value, std::string_view /*name*/) { return value; }
};

// The value as SQLite gave it, looked at where it stands in the row, which must outlive it: for a
// caller that only reads it.
struct InPlace {};
template <>
struct Column<InPlace> {
  using type = const Value&;
  static type read(const Value& value, std::string_view /*name*/) { return value; }
};

// id_or_zero(): 0 for NULL, else as integer().
struct IdOrZero {};
template <>
struct Column<IdOrZero> {
  using type = std::int64_t;
  static type read(const Value& value, std::string_view name) { return id_or_zero(value, name); }
};

// node_id_or_zero(): 0 for NULL and the empty text, else as integer().
struct NodeIdOrZero {};
template <>
struct Column<NodeIdOrZero> {
  using type = std::int64_t;
  static type read(const Value& value, std::string_view /*name*/) { return node_id_or_zero(value); }
};

// integer_from_text(): an integer, or decimal text that reads as one.
struct IntegerFromText {};
template <>
struct Column<IntegerFromText> {
  using type = std::int64_t;
  static type read(const Value& value, std::string_view name) { return integer_from_text(value, name); }
};

// The values read_row<Kinds...> gives.
template <typename... Kinds>
using RowValues = std::tuple<typename Column<Kinds>::type...>;

// Names of a row's columns, in the order of its SELECT; they name a column in an error.
template <std::size_t N>
using ColumnNames = std::array<std::string_view, N>;

// Throws DatabaseError unless the row has `expected` columns.
void require_columns(const Row& row, std::size_t expected);

namespace detail {
// The row's values read in order (braces evaluate in order); moved out of it when `kGiveUp`.
template <bool kGiveUp, typename... Kinds, std::size_t... I>
RowValues<Kinds...> read_columns(std::conditional_t<kGiveUp, Row&, const Row&> row,
                                 const ColumnNames<sizeof...(Kinds)>& names, std::index_sequence<I...> /*columns*/) {
  if constexpr (kGiveUp) {
    return RowValues<Kinds...>{Column<Kinds>::read(std::move(row[I]), names[I])...};
  } else {
    return RowValues<Kinds...>{Column<Kinds>::read(row[I], names[I])...};
  }
}
}  // namespace detail

// The row's columns converted as `Kinds` says, one kind per column:
//   const auto [id, name] = read_row<std::int64_t, std::optional<std::string>>(*row, {"data id", "name"});
// Throws DatabaseError when the row has another number of columns, or when a column cannot be
// converted (naming it).
template <typename... Kinds>
[[nodiscard]] RowValues<Kinds...> read_row(const Row& row, const ColumnNames<sizeof...(Kinds)>& names) {
  require_columns(row, sizeof...(Kinds));
  return detail::read_columns<false, Kinds...>(row, names, std::index_sequence_for<Kinds...>{});
}

// The same for a row the caller gives up: values read as Value are moved, not copied.
template <typename... Kinds>
[[nodiscard]] RowValues<Kinds...> read_row(Row&& row, const ColumnNames<sizeof...(Kinds)>& names) {
  require_columns(row, sizeof...(Kinds));
  return detail::read_columns<true, Kinds...>(row, names, std::index_sequence_for<Kinds...>{});
}

}  // namespace velquorra::internal::columns
