/// @file
/// The node's settings, kept in the node database.
///
/// Shared with the rest of the process: the program folder (the node database) and the console sink.
/// The library is meant for one thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "velquorra/database_connection.hpp"
#include "velquorra/export.hpp"
#include "velquorra/value.hpp"

/// The node's settings, kept in the node database.
namespace velquorra::configuration {

/// The setting `name`, or `default_value` when it has none.
///
/// That is its text from the text settings when there is a non-empty one, else its value from the
/// integer settings as an integer when there is one other than 0, else `default_value` after a
/// "#WARNING" line. Without a node database it returns `default_value` silently. Throws Error when
/// the integer setting cannot be read as an integer.
[[nodiscard]] VELQUORRA_NODE_EXPORT Value get_configuration_value(std::string_view name,
                                                                  const Value& default_value = {});
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT Value get_configuration_value(database_connection::Connection& connection,
                                                                  std::string_view name,
                                                                  const Value& default_value = {});

/// The setting `name` as get_configuration_value() on `connection` gives it when that prints no
/// warning and throws no Error; nothing otherwise. Prints nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Value> find_configuration_value(
    database_connection::Connection& connection, std::string_view name);

/// Every "exclude_ip_list" text setting, in row order.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<Value> get_exclude_ip_list();
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<Value> get_exclude_ip_list(database_connection::Connection& connection);

}  // namespace velquorra::configuration
