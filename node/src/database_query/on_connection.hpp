// The lookups that other operations build on, run on a connection the caller already holds: an
// operation does all of its queries on its one connection instead of calling public operations
// that each open their own. Each answers exactly as the public operation of the same name, which
// opens a connection and calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velquorra/address_map.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/registry.hpp"

namespace velquorra::database_query {

using Connection = database_connection::Connection;

[[nodiscard]] std::pair<std::optional<SecretText>, std::optional<std::string>> get_rsa_hex_keys(Connection& connection);

[[nodiscard]] bool ip_on_exclude_list(Connection& connection, std::string_view ip);
[[nodiscard]] bool is_my_ip_port(Connection& connection, std::string_view ip, const Port& port);
[[nodiscard]] bool node_exists(Connection& connection, std::string_view rsa_pub_key);
[[nodiscard]] std::int64_t get_nodeid(Connection& connection, std::string_view rsa_pub_key);
[[nodiscard]] std::optional<NodeData> get_node_data(Connection& connection, std::int64_t nodeid);

[[nodiscard]] std::optional<std::int64_t> get_link_dataid_by_name(Connection& connection, std::string_view name);
[[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>> get_link_data_by_dataid(
    Connection& connection, std::int64_t dataid);
[[nodiscard]] std::optional<std::int64_t> get_translation_file_type(Connection& connection, std::int64_t data_id);

[[nodiscard]] AddressMap get_address_list_as_dict(Connection& connection, std::optional<std::int64_t> data_id,
                                                  bool silent = false);

}  // namespace velquorra::database_query
