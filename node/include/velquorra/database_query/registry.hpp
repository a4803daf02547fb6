/// @file
/// The node registry: the peers this node knows (table `node`), their addresses and connection
/// quality, and the address tests that other records reuse (this node's own address, the
/// exclusion list).
///
/// Every operation opens its own connection to the node database and commits its writes before
/// it returns. A missing node database ends the process (ProcessExit{-2}); other database errors
/// throw DatabaseError.
///
/// Shared with the rest of the process: the program folder (the node database) and the console sink.
/// The library is meant for one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velquorra/database_connection.hpp"
#include "velquorra/export.hpp"

namespace velquorra::database_query {

/// A port as a caller holds it: an integer (as the configuration keeps it) or text (as the tables
/// and address maps keep it).
///
/// Ports are stored and compared as decimal text, so 46000 and "46000" are the same port and
/// "046000" is another. The constructors are implicit so that either form can be passed where a
/// port is asked for; a character is neither (Port('7') would otherwise be port 55).
class Port {
 public:
  /// The port `number`, as its decimal text.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, signed char> &&
           !std::same_as<T, unsigned char> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
           !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>) Port(T number)
      : text_(std::to_string(number)) {}
  /// The port written as `text`, taken as it is.
  Port(std::string_view text) : text_(text) {}
  /// The port written as `text`, taken as it is.
  Port(std::string text) : text_(std::move(text)) {}
  /// The port written as `text`, taken as it is.
  Port(const char* text) : text_(text) {}

  /// The port as it is stored and compared.
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// A peer's address and identity as the registry keeps them, all text.
struct NodeData {
  std::string ip;      ///< The peer's ip.
  std::string port;    ///< The peer's port.
  std::string pubkey;  ///< The peer's public-key hex.
  /// True when every field is equal.
  bool operator==(const NodeData&) const = default;
};

/// True when a pattern of the exclusion list is found in `ip`.
///
/// The patterns are the `exclude_ip_list` settings, regular expressions searched anywhere in
/// `ip`. A pattern that is not a valid regular expression is skipped after a "#Warning" line
/// naming it. A search that fails (PCRE2's match limit, for one) counts as found, after a
/// "#Warning" line: the exclusion list fails closed.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool ip_on_exclude_list(std::string_view ip);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool ip_on_exclude_list(database_connection::Connection& connection,
                                                            std::string_view ip);

/// True when `ip` and `port` are this node's configured address (settings `ip` and `port`).
[[nodiscard]] VELQUORRA_NODE_EXPORT bool is_my_ip_port(std::string_view ip, const Port& port);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool is_my_ip_port(database_connection::Connection& connection, std::string_view ip,
                                                       const Port& port);

/// A node id drawn at random, or nothing when no node qualifies.
///
/// Never the node at this node's configured address nor the one with the key
/// `exclude_node_by_rsa`; only nodes with a recorded success when `only_validated_nodes`.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_random_node_id(
    bool only_validated_nodes = true, const std::optional<std::string>& exclude_node_by_rsa = std::nullopt);

/// The node's ip, port and pubkey, or nothing when no node has that id.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<NodeData> get_node_data(std::int64_t nodeid);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<NodeData> get_node_data(database_connection::Connection& connection,
                                                                          std::int64_t nodeid);

/// True when a node has the key `rsa_pub_key`.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool node_exists(std::string_view rsa_pub_key);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool node_exists(database_connection::Connection& connection,
                                                     std::string_view rsa_pub_key);

/// The id of the node with the key `rsa_pub_key`, or 0.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_nodeid(std::string_view rsa_pub_key);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_nodeid(database_connection::Connection& connection,
                                                            std::string_view rsa_pub_key);
/// The same as get_nodeid.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key);

/// Registers a peer and prints "Got new node, insert it: ...", unless it is known, excluded or
/// this node itself.
///
/// Nothing happens, silently, when its key is already registered, it is this node's own key,
/// `ip` is on the exclusion list, or `ip` and `port` are this node's own address. Never changes a
/// registered peer. `rem`, the peer's provenance, is stored with it.
///
/// Before all that, `ip` must be an IPv4 or IPv6 literal or a host name (RFC 1123 labels) and
/// `port` a decimal number from 1 to 65535; otherwise nothing happens after an "#Error" line for
/// each field that is neither, its value shown with control characters escaped.
VELQUORRA_NODE_EXPORT void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                                       std::string_view rem = "UNKNOWN PROVENANCE");

/// Records the peer's new address; refuses an `ip` or `port` that is no address, as insert_node
/// does, and then changes nothing.
VELQUORRA_NODE_EXPORT void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port);

/// Prints "nodeid, ourip ourport ..." and records the address under which the peer knows this node.
///
/// An `our_ip` or `our_port` that is no address is refused, as insert_node refuses a peer's: its
/// "#Error" line takes the place of the usual line, and nothing changes.
VELQUORRA_NODE_EXPORT void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip,
                                                       const Port& our_port);

/// True when the peer's record of this node's address is `our_ip` and `our_port`.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool is_nodes_our_address_correct(std::int64_t nodeid, std::string_view our_ip,
                                                                      const Port& our_port);

/// Counts a connection attempt with the peer; a success also stamps the time, a failure counts as one.
VELQUORRA_NODE_EXPORT void update_node_quality(std::int64_t nodeid, bool success);

}  // namespace velquorra::database_query
