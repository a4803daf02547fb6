// The node's settings read through a connection the caller already holds, so that an operation
// reading several settings and rows does it all on its one connection. The public functions of
// velquorra/configuration.hpp open their own connection and answer the same.
#pragma once

#include <string_view>
#include <vector>

#include "velquorra/database_connection.hpp"
#include "velquorra/value.hpp"

namespace velquorra::configuration {

// get_configuration_value(name, default_value) on `connection`, an open node database.
[[nodiscard]] Value get_configuration_value(database_connection::Connection& connection, std::string_view name,
                                            const Value& default_value = {});

// get_exclude_ip_list() on `connection`.
[[nodiscard]] std::vector<Value> get_exclude_ip_list(database_connection::Connection& connection);

}  // namespace velquorra::configuration
