// The peers this node knows: the `node` table, and the address tests other records reuse.
#include "velquorra/database_query/registry.hpp"

#include <algorithm>
#include <ostream>

#include "database_query/columns.hpp"
#include "internal/regex.hpp"
#include "velquorra/configuration.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/error.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
using configuration::get_configuration_value;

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
  console::out() << "#Warning: exclude_ip_list pattern skipped, " << why << ": " << to_text(pattern) << '\n';
}

// True when the exclusion row `pattern` is found in `ip`. A row that holds no valid regular
// expression, or whose search fails (a pattern that backtracks past the match limit on a long
// address, say), is passed over after a "#Warning" line: one broken row must neither end the node
// nor shut out every peer.
bool excluded_by(const Value& pattern, std::string_view ip) {
  std::optional<internal::Regex> regex;
  try {
    if (!is_null(pattern)) regex.emplace(to_text(pattern));
  } catch (const Error&) {
    // left empty: reported below
  }
  if (!regex) {
    warn_skipped(pattern, "not a valid regular expression");
    return false;
  }
  try {
    return regex->search(ip);
  } catch (const Error& error) {
    warn_skipped(pattern, error.what());
    return false;
  }
}

}  // namespace

bool ip_on_exclude_list(std::string_view ip) {
  const std::vector<Value> patterns = configuration::get_exclude_ip_list();
  return std::any_of(patterns.begin(), patterns.end(), [ip](const Value& pattern) { return excluded_by(pattern, ip); });
}

bool is_my_ip_port(std::string_view ip, const Port& port) {
  const std::optional<std::string> my_port = setting_as_text(get_configuration_value("port"));
  const std::optional<std::string> my_ip = setting_as_text(get_configuration_value("ip"));
  return my_ip == ip && my_port == port.text();
}

std::optional<std::int64_t> get_random_node_id(bool only_validated_nodes,
                                               const std::optional<std::string>& exclude_node_by_rsa) {
  const Value my_ip = get_configuration_value("ip");
  const Value my_port = get_configuration_value("port");
  const std::string excluded_key = exclude_node_by_rsa.value_or("DUMMY");
  const std::string_view query =
      only_validated_nodes
          ? "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip != ? OR port != ?) AND pubkey != ? ORDER "
            "BY RANDOM() LIMIT 1;"
          : "SELECT id FROM node WHERE (ip != ? OR port != ?) AND pubkey != ? ORDER BY RANDOM() LIMIT 1;";
  return columns::optional_integer(db::query_one(query, {my_ip, my_port, excluded_key}), "node id");
}

std::optional<NodeData> get_node_data(std::int64_t nodeid) {
  auto cursor = db::execute("SELECT ip, port, pubkey FROM node WHERE id = ? LIMIT 1", {nodeid});
  const std::optional<Row> row = cursor.fetch_one();
  if (!row) return std::nullopt;
  return NodeData{columns::text_or_empty((*row)[0]), columns::text_or_empty((*row)[1]),
                  columns::text_or_empty((*row)[2])};
}

bool node_exists(std::string_view rsa_pub_key) {
  return !db::query_all("SELECT id FROM node WHERE pubkey = ? LIMIT 1", {std::string(rsa_pub_key)}).empty();
}

std::int64_t get_nodeid(std::string_view rsa_pub_key) {
  return columns::optional_integer(db::query_one("SELECT id FROM node WHERE pubkey = ?", {std::string(rsa_pub_key)}),
                                   "node id")
      .value_or(0);
}

std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key) { return get_nodeid(rsa_pub_key); }

void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key, std::string_view rem) {
  if (node_exists(rsa_pub_key)) return;
  if (get_rsa_hex_keys().second == rsa_pub_key) return;
  if (ip_on_exclude_list(ip)) return;
  if (is_my_ip_port(ip, port)) return;
  console::out() << "Got new node, insert it: INSERT new node:  " << ip << ' ' << port.text() << ' '
                 << key_tail(rsa_pub_key) << '\n';
  db::insert("INSERT INTO node (ip, port, pubkey, rem) VALUES(?, ?, ?, ?)",
             {std::string(ip), port.text(), std::string(rsa_pub_key), std::string(rem)});
}

void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port) {
  db::update("UPDATE node SET ip = ?, port = ? WHERE id = ? ", {std::string(ip), port.text(), nodeid});
}

void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip, const Port& our_port) {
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
