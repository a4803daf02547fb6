/// @file
/// Who holds an owned item (this node and the node of each finger), as the address list text and
/// as an address map; the address records peers send (table `address`); the address list text
/// stored per item.
///
/// Every operation opens its own connection to the node database and commits its writes before
/// it returns. A missing node database ends the process (ProcessExit{-2}); other database errors
/// throw DatabaseError.
///
/// Shared with the rest of the process: the program folder (the node database) and the console sink.
/// The library is meant for one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velquorra/address_map.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/registry.hpp"
#include "velquorra/export.hpp"
#include "velquorra/value.hpp"

namespace velquorra::database_query {

/// The item's holders as one text, "ip:port:key" entries joined by ",".
///
/// This node comes first (the settings `ip` and `port`, its own key), then the node of each of the
/// item's fingers in finger order, so a node holding two fingers is named twice. Fingers whose row
/// or node row is gone are left out. An unknown id, no id or an item without fingers gives this
/// node's entry alone. A missing setting or key pair (after its warning line) gives an empty field.
///
/// A finger's node whose stored ip is no IPv4 or IPv6 literal or host name, whose port is no port
/// number, or whose key holds "," or ":", is left out too: written as it is, it would forge
/// entries. An IPv6 literal is written as it is; its entry still reads back from its end, since
/// neither the port nor the key holds a ":".
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string get_address_list(std::optional<std::int64_t> data_id);

/// The same holders as an address map: this node's entry first unless `silent`, then each
/// finger's node at the place of its first appearance, with the ip and port of its last. The map
/// keeps its fields apart, so it also holds the nodes whose stored address the text leaves out.
[[nodiscard]] VELQUORRA_NODE_EXPORT AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id,
                                                                        bool silent = false);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT AddressMap get_address_list_as_dict(database_connection::Connection& connection,
                                                                        std::optional<std::int64_t> data_id,
                                                                        bool silent = false);

/// Stores an address record of the node with key `rsa_pub_key` under the item `dataid`, unless
/// `ip` is on the exclusion list or `ip` and `port` are this node's own address.
///
/// An `ip` that is no IPv4 or IPv6 literal or host name, or a `port` that is no number from 1 to
/// 65535, is refused with an "#Error" line for each, and nothing is stored.
///
/// `digest` and `encrypted_address` are stored as they are: a text stays text, bytes stay bytes.
/// Equal calls store equal rows.
VELQUORRA_NODE_EXPORT void add_address(std::int64_t dataid, std::string_view ip, const Port& port,
                                       std::string_view rsa_pub_key, const Value& digest,
                                       const Value& encrypted_address);

/// The `encrypted_address` of every address record under the item `dataid`, as they were stored,
/// in the database's order; duplicates included.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<Value> get_encrypted_addresses(std::int64_t dataid);

/// Stores `address_list` with its time stamp for the owned item of that name and owner when
/// `epoch_time` is newer than the stored stamp ("Update address list for name: ...").
///
/// Otherwise it prints "Abort insert, data is stale (too old)". No such item: nothing is stored or
/// printed.
VELQUORRA_NODE_EXPORT void try_update_address_list(std::string_view name, std::string_view pub,
                                                   std::string_view address_list, std::int64_t epoch_time);

}  // namespace velquorra::database_query
