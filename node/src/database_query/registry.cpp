// The peers this node knows: the `node` table, and the address tests other records reuse.
#include "velquorra/database_query/registry.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "internal/columns.hpp"
#include "internal/peer_address.hpp"
#include "internal/regex.hpp"
#include "internal/text.hpp"
#include "velquorra/configuration.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/error.hpp"

namespace velquorra::database_query {

using Connection = database_connection::Connection;

namespace {

namespace db = velquorra::database_connection;
using configuration::get_configuration_value;
using internal::escape_for_console;
using internal::columns::read_row;

// A configured setting as text for comparing with text; nothing when it is not a text or an
// integer (a missing setting, for one), which then equals no text.
std::optional<std::string> setting_as_text(const Value& setting) {
  if (const auto* text = std::get_if<std::string>(&setting)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&setting)) return std::to_string(*number);
  return std::nullopt;
}

// The last 20 characters of a key, which is how the node shows a peer's key.
std::string_view key_tail(std::string_view key) { return key.substr(key.size() > 20 ? key.size() - 20 : 0); }

void warn_skipped(const Value& pattern, std::string_view why) {
  console::out() << "#Warning: exclude_ip_list pattern skipped, " << escape_for_console(why) << ": "
                 << escape_for_console(to_text(pattern)) << '\n';
}

void warn_failed(const Value& pattern, std::string_view why) {
  console::out() << "#Warning: exclude_ip_list pattern could not be searched, address excluded, "
                 << escape_for_console(why) << ": " << escape_for_console(to_text(pattern)) << '\n';
}

// The exclusion row's regular expression; nothing when it holds none (NULL, or a pattern that
// does not compile).
std::optional<internal::Regex> regex_of(const Value& pattern) {
  if (is_null(pattern)) return std::nullopt;
  return internal::Regex::parse(to_text(pattern));
}

// True when `regex`, the exclusion row `pattern`, is found in `ip`, or cannot be searched for in
// it (after a "#Warning" line): the peer chooses its address, and must not be admitted by
// choosing one that the pattern cannot decide (one it backtracks on past the match limit, say).
bool found_or_undecided(const internal::Regex& regex, const Value& pattern, std::string_view ip) {
  try {
    return regex.search(ip);
  } catch (const Error& error) {
    warn_failed(pattern, error.what());
    return true;
  }
}

// True when the exclusion row `pattern` is found in `ip`. A row that holds no valid regular
// expression is passed over after a "#Warning" line: one broken row must neither end the node nor
// shut out every peer.
bool excluded_by(const Value& pattern, std::string_view ip) {
  const std::optional<internal::Regex> regex = regex_of(pattern);
  if (!regex) {
    warn_skipped(pattern, "not a valid regular expression");
    return false;
  }
  return found_or_undecided(*regex, pattern, ip);
}

}  // namespace

bool ip_on_exclude_list(Connection& connection, std::string_view ip) {
  const std::vector<Value> patterns = configuration::get_exclude_ip_list(connection);
  return std::any_of(patterns.begin(), patterns.end(), [ip](const Value& pattern) { return excluded_by(pattern, ip); });
}

bool ip_on_exclude_list(std::string_view ip) {
  Connection connection = db::connect_node_database();
  return ip_on_exclude_list(connection, ip);
}

bool is_my_ip_port(Connection& connection, std::string_view ip, const Port& port) {
  const std::optional<std::string> my_port = setting_as_text(get_configuration_value(connection, "port"));
  const std::optional<std::string> my_ip = setting_as_text(get_configuration_value(connection, "ip"));
  return my_ip == ip && my_port == port.text();
}

bool is_my_ip_port(std::string_view ip, const Port& port) {
  if (!db::database_exists()) return false;  // no node database: no address is configured
  Connection connection = db::connect_node_database();
  return is_my_ip_port(connection, ip, port);
}

std::optional<std::int64_t> get_random_node_id(bool only_validated_nodes,
                                               const std::optional<std::string>& exclude_node_by_rsa) {
  Connection connection = db::connect_node_database();
  const Value my_ip = get_configuration_value(connection, "ip");
  const Value my_port = get_configuration_value(connection, "port");
  const std::string excluded_key = exclude_node_by_rsa.value_or("DUMMY");
  const std::string_view query =
      only_validated_nodes
          ? "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip != ? OR port != ?) AND pubkey != ? ORDER "
            "BY RANDOM() LIMIT 1;"
          : "SELECT id FROM node WHERE (ip != ? OR port != ?) AND pubkey != ? ORDER BY RANDOM() LIMIT 1;";
  return internal::columns::optional_integer(db::query_one(connection, query, {my_ip, my_port, excluded_key}),
                                             "node id");
}

std::optional<NodeData> get_node_data(Connection& connection, std::int64_t nodeid) {
  const std::optional<Row> row =
      connection.execute("SELECT ip, port, pubkey FROM node WHERE id = ? LIMIT 1", {nodeid}).fetch_one();
  if (!row) return std::nullopt;
  auto [ip, port, pubkey] = read_row<std::string, std::string, std::string>(*row, {"ip", "port", "pubkey"});
  return NodeData{std::move(ip), std::move(port), std::move(pubkey)};
}

std::optional<NodeData> get_node_data(std::int64_t nodeid) {
  Connection connection = db::connect_node_database();
  return get_node_data(connection, nodeid);
}

bool node_exists(Connection& connection, std::string_view rsa_pub_key) {
  return connection.execute("SELECT id FROM node WHERE pubkey = ? LIMIT 1", {std::string(rsa_pub_key)})
      .fetch_one()
      .has_value();
}

bool node_exists(std::string_view rsa_pub_key) {
  Connection connection = db::connect_node_database();
  return node_exists(connection, rsa_pub_key);
}

std::int64_t get_nodeid(Connection& connection, std::string_view rsa_pub_key) {
  return internal::columns::optional_integer(
             db::query_one(connection, "SELECT id FROM node WHERE pubkey = ?", {std::string(rsa_pub_key)}), "node id")
      .value_or(0);
}

std::int64_t get_nodeid(std::string_view rsa_pub_key) {
  Connection connection = db::connect_node_database();
  return get_nodeid(connection, rsa_pub_key);
}

std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key) { return get_nodeid(rsa_pub_key); }

namespace {

// True when the peer may be registered: it is not known yet, and it is neither this node (by its
// key or its address) nor on the exclusion list.
bool admits_new_node(Connection& connection, std::string_view ip, const Port& port, std::string_view rsa_pub_key) {
  return !node_exists(connection, rsa_pub_key) && get_rsa_hex_keys(connection).second != rsa_pub_key &&
         !ip_on_exclude_list(connection, ip) && !is_my_ip_port(connection, ip, port);
}

}  // namespace

void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key, std::string_view rem) {
  if (internal::refuse_peer_address("ip", ip, "port", port.text())) return;
  Connection connection = db::connect_node_database();
  // The admission tests and the insertion form one write transaction, so that two processes told
  // of the same new peer at once cannot both find it missing and register it twice.
  db::Transaction admission(connection, db::Transaction::Kind::immediate);
  if (!admits_new_node(connection, ip, port, rsa_pub_key)) return;
  console::out() << "Got new node, insert it: INSERT new node:  " << ip << ' ' << port.text() << ' '
                 << escape_for_console(key_tail(rsa_pub_key)) << '\n';
  connection.run("INSERT INTO node (ip, port, pubkey, rem) VALUES(?, ?, ?, ?)",
                 {std::string(ip), port.text(), std::string(rsa_pub_key), std::string(rem)});
  admission.commit();
}

void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port) {
  if (internal::refuse_peer_address("ip", ip, "port", port.text())) return;
  db::update("UPDATE node SET ip = ?, port = ? WHERE id = ? ", {std::string(ip), port.text(), nodeid});
}

void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip, const Port& our_port) {
  if (internal::refuse_peer_address("our_ip", our_ip, "our_port", our_port.text())) return;
  console::out() << "nodeid, ourip ourport " << nodeid << ' ' << our_ip << ' ' << our_port.text() << std::endl;
  db::update("UPDATE node SET our_ip = ?, our_port = ? WHERE id = ? ", {std::string(our_ip), our_port.text(), nodeid});
}

bool is_nodes_our_address_correct(std::int64_t nodeid, std::string_view our_ip, const Port& our_port) {
  return !db::query_all("SELECT id FROM node WHERE id = ? AND our_ip = ? AND our_port = ?",
                        {nodeid, std::string(our_ip), our_port.text()})
              .empty();
}

void update_node_quality(std::int64_t nodeid, bool success) {
  db::update(success ? "UPDATE node SET connection_tries=connection_tries+1, last_connection_unixtime=DateTime('now') "
                       "WHERE id = ? "
                     : "UPDATE node SET connection_tries=connection_tries+1, connection_fails=connection_fails+1 WHERE "
                       "id = ? ",
             {nodeid});
}

}  // namespace velquorra::database_query
