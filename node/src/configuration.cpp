#include "velquorra/configuration.hpp"

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "internal/columns.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"

namespace velquorra::configuration {
namespace {

namespace db = database_connection;
using internal::columns::read_row;

// True for a setting's value that does not count as set: NULL, empty, or zero.
bool counts_as_missing(const Value& value) {
  if (is_null(value)) return true;
  if (const auto* text = std::get_if<std::string>(&value)) return text->empty();
  if (const auto* bytes = std::get_if<Bytes>(&value)) return bytes->empty();
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer == 0;
  if (const auto* real = std::get_if<double>(&value)) return *real == 0.0;
  return false;
}

// An integer setting's value as an integer, a real cut toward zero; nothing for a real out of range
// or text that is no decimal integer.
std::optional<std::int64_t> parse_integer_setting(const Value& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) {
    if (!std::isfinite(*real) || std::fabs(*real) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*real));
  }
  return internal::parse_decimal_int64(to_text(value));
}

// The same, throwing Error naming the setting where there is no integer.
std::int64_t to_integer(const Value& value, std::string_view name) {
  if (const std::optional<std::int64_t> integer = parse_integer_setting(value)) return *integer;
  if (std::holds_alternative<double>(value)) {
    throw Error("the integer setting " + std::string(name) + " is out of range");
  }
  throw Error("the integer setting " + std::string(name) +
              " cannot be read as an integer: " + std::string(internal::trim_ascii_whitespace(to_text(value))));
}

// The first text setting and the first integer setting of that name (NULL where there is none),
// in one statement.
std::pair<Value, Value> settings_named(db::Connection& connection, std::string_view name) {
  std::optional<Row> found = connection
                                 .execute(
                                     "SELECT (SELECT value FROM configuration_string WHERE name = ?1), "
                                     "(SELECT value FROM configuration_int WHERE name = ?1)",
                                     {std::string(name)})
                                 .fetch_one();
  if (!found) return {};
  auto [text, integer] = read_row<Value, Value>(std::move(*found), {"configuration_string", "configuration_int"});
  return {std::move(text), std::move(integer)};
}

}  // namespace

std::optional<Value> find_configuration_value(db::Connection& connection, std::string_view name) {
  const auto [text, integer] = settings_named(connection, name);
  if (!counts_as_missing(text)) return to_text(text);
  if (counts_as_missing(integer)) return std::nullopt;
  const std::optional<std::int64_t> number = parse_integer_setting(integer);
  if (!number) return std::nullopt;
  return *number;
}

Value get_configuration_value(db::Connection& connection, std::string_view name, const Value& default_value) {
  const auto [text, integer] = settings_named(connection, name);
  if (!counts_as_missing(text)) return to_text(text);
  if (!counts_as_missing(integer)) return to_integer(integer, name);

  console::out() << "#WARNING, could not find information in config file, uses default value[ "
                 << to_text(default_value) << " ], entry missing= " << name << '\n';
  return default_value;
}

std::vector<Value> get_exclude_ip_list(db::Connection& connection) {
  std::vector<Value> patterns;
  db::Statement rows =
      connection.execute("SELECT value FROM configuration_string WHERE name = ?", {std::string("exclude_ip_list")});
  while (std::optional<Row> row = rows.fetch_one()) {
    auto [pattern] = read_row<Value>(std::move(*row), {"exclude_ip_list"});
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

Value get_configuration_value(std::string_view name, const Value& default_value) {
  // Without a database file the default comes back before any connection is tried, and no warning
  // is printed.
  if (!db::database_exists()) return default_value;
  db::Connection connection = db::connect_node_database();
  return get_configuration_value(connection, name, default_value);
}

std::vector<Value> get_exclude_ip_list() {
  db::Connection connection = db::connect_node_database();
  return get_exclude_ip_list(connection);
}

}  // namespace velquorra::configuration
