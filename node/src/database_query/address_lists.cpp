// Who holds an owned item (this node and the node of each finger), as the address list text and
// as an address map; the address records peers send; the address list text stored per item.
#include "velquorra/database_query/address_lists.hpp"

#include <ostream>

#include "internal/columns.hpp"
#include "internal/peer_address.hpp"
#include "internal/text.hpp"
#include "velquorra/configuration.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/fingers.hpp"
#include "velquorra/database_query/registry.hpp"
#include "velquorra/database_query/rsa_keys.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
using configuration::get_configuration_value;
using internal::columns::read_row;

// This node as a holder: its configured address and its public-key hex. A missing setting or key
// pair (reported by its own warning line) leaves its field empty.
struct OwnEntry {
  std::string ip;
  std::string port;
  std::string key;
};

OwnEntry own_entry(db::Connection& connection) {
  std::string ip = internal::columns::text_or_empty(get_configuration_value(connection, "ip"));
  std::string port = internal::columns::text_or_empty(get_configuration_value(connection, "port"));
  return {std::move(ip), std::move(port), get_rsa_hex_keys(connection).second.value_or(std::string())};
}

// Calls `visit` with the node of each of the item's fingers, in finger order, skipping fingers
// whose node row is gone or that name no node. One scan of the finger table, then a lookup by id
// per finger.
template <typename Visit>
void for_each_finger_holder(db::Connection& connection, std::optional<std::int64_t> data_id, Visit visit) {
  if (!data_id || *data_id == 0) return;
  const std::vector<Row> fingers =
      connection.execute("SELECT nodeid FROM finger WHERE dataid = ? ORDER BY id", {*data_id}).fetch_all();
  for (const Row& finger : fingers) {
    const auto [node_id] = read_row<internal::columns::NodeIdOrZero>(finger, {"node id"});
    const std::optional<NodeData> node = get_node_data(connection, node_id);
    if (node) visit(*node);
  }
}

// True when the holder's stored row can be written as an entry of the address list text, whose
// entries are split at "," and whose fields are split at ":". Its ip must be an address (an IPv6
// literal brings colons of its own, but the port and key after it have none, so the entry still
// reads back from its end), its port a port number, its key free of both separators. A row that
// fails is older than the checks at entry or was written past them, and would forge entries or
// fields in every list that names it.
bool fits_address_list(const NodeData& node) {
  return internal::is_ip_or_host_name(node.ip) && internal::is_port_number(node.port) &&
         node.pubkey.find_first_of(",:") == std::string::npos;
}

void append_entry(std::string& list, std::string_view ip, std::string_view port, std::string_view key) {
  list.append(ip).append(":").append(port).append(":").append(key);
}

}  // namespace

std::string get_address_list(std::optional<std::int64_t> data_id) {
  db::Connection connection = db::connect_node_database();
  const OwnEntry own = own_entry(connection);
  std::string list;
  append_entry(list, own.ip, own.port, own.key);
  for_each_finger_holder(connection, data_id, [&list](const NodeData& node) {
    if (!fits_address_list(node)) return;
    list += ',';
    append_entry(list, node.ip, node.port, node.pubkey);
  });
  return list;
}

AddressMap get_address_list_as_dict(db::Connection& connection, std::optional<std::int64_t> data_id, bool silent) {
  OwnEntry own = own_entry(connection);
  AddressMap holders;
  if (!silent) holders.set(own.key, {std::move(own.ip), std::move(own.port)});
  for_each_finger_holder(connection, data_id, [&holders](const NodeData& node) {
    holders.set(node.pubkey, {node.ip, node.port});
  });
  return holders;
}

AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id, bool silent) {
  db::Connection connection = db::connect_node_database();
  return get_address_list_as_dict(connection, data_id, silent);
}

void add_address(std::int64_t dataid, std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                 const Value& digest, const Value& encrypted_address) {
  if (internal::refuse_peer_address("ip", ip, "port", port.text())) return;
  db::Connection connection = db::connect_node_database();
  if (ip_on_exclude_list(connection, ip)) return;
  if (is_my_ip_port(connection, ip, port)) return;
  connection.run("INSERT INTO address (pubkey, ip, port, dataid, digest, encrypted_address) VALUES(?, ?, ?, ?, ?, ?)",
                 {std::string(rsa_pub_key), std::string(ip), port.text(), dataid, digest, encrypted_address});
  connection.commit();
}

std::vector<Value> get_encrypted_addresses(std::int64_t dataid) {
  std::vector<Value> encrypted_addresses;
  for (Row& row : db::execute("SELECT encrypted_address FROM address WHERE dataid = ? ", {dataid}).fetch_all()) {
    auto [encrypted_address] = read_row<Value>(std::move(row), {"encrypted_address"});
    encrypted_addresses.push_back(std::move(encrypted_address));
  }
  return encrypted_addresses;
}

namespace {

// True when the item named in `item` (its name and key) is stored with an address list older than
// `epoch_time`; a newer or equally old list is reported as stale.
bool stored_list_is_older(db::Connection& connection, const Params& item, std::int64_t epoch_time) {
  const std::optional<Row> stamp =
      connection.execute("SELECT address_list_epoc_time FROM data_owned WHERE name = ? AND pubkey = ?", item)
          .fetch_one();
  if (!stamp) return false;
  const auto [stored_epoch_time] = read_row<std::int64_t>(*stamp, {"address_list_epoc_time"});
  if (stored_epoch_time < epoch_time) return true;
  console::out() << "Abort insert, data is stale (too old)\n";
  return false;
}

}  // namespace

void try_update_address_list(std::string_view name, std::string_view pub, std::string_view address_list,
                             std::int64_t epoch_time) {
  db::Connection connection = db::connect_node_database();
  const Params item{std::string(name), std::string(pub)};
  if (!stored_list_is_older(connection, item, epoch_time)) return;
  console::out() << "Update address list for name: " << internal::escape_for_console(name) << '\n';
  // The stamp is tested again in the statement, so a newer list stored since the read above is
  // never replaced by this older one.
  connection.run(
      "UPDATE data_owned SET address_list = ?, address_list_epoc_time = ? WHERE name = ? AND pubkey = ? AND "
      "address_list_epoc_time < ?",
      {std::string(address_list), epoch_time, item[0], item[1], epoch_time});
  connection.commit();
}

}  // namespace velquorra::database_query
