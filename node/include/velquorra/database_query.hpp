// Queries and updates of the node's records in the node database: the key pair, the peers it
// knows (node registry), its owned and shared data items, the fingers of its owned items, the
// holders and address records of its items, the space its data files take, and status reports.
//
// Every operation opens its own connection and commits its writes before it returns. Each
// lookup has its own result for "not found" (0, no value, the pair of no values, false or an
// empty list); callers test for exactly that one. Ids are SQLite row ids; no valid id is 0.
// A missing node database ends the process (ProcessExit{-2}); other database errors throw
// DatabaseError.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velquorra/address_map.hpp"
#include "velquorra/value.hpp"

namespace velquorra::database_query {

// --- The node's key pair -------------------------------------------------------------------

// (private-key hex, public-key hex) of the newest `rsa` row, or (nothing, nothing) when there
// is none. Prints a warning when the table holds more than one pair.
[[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>> get_rsa_hex_keys();

// Prints "Pubkey=" and the public-key hex, and stores the pair as a new `rsa` row, unchecked.
void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

// --- Node registry -------------------------------------------------------------------------

// A port as a caller holds it: an integer (as the configuration keeps it) or text (as the tables
// and address maps keep it). Ports are stored and compared as decimal text, so 46000 and "46000"
// are the same port and "046000" is another.
// The constructors are implicit so that either form can be passed where a port is asked for; a
// character is neither (Port('7') would otherwise be port 55).
class Port {
 public:
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, signed char> &&
             !std::same_as<T, unsigned char> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
             !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
  Port(T number) : text_(std::to_string(number)) {}
  Port(std::string_view text) : text_(text) {}
  Port(const std::string& text) : text_(text) {}
  Port(const char* text) : text_(text) {}

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A peer's address and identity as the registry keeps them, all text.
struct NodeData {
  std::string ip;
  std::string port;
  std::string pubkey;
  bool operator==(const NodeData&) const = default;
};

// True when a pattern of the exclusion list (the `exclude_ip_list` settings, regular expressions
// searched anywhere in `ip`) is found in `ip`. A pattern that is not a valid regular expression
// is skipped after a "#Warning" line naming it.
[[nodiscard]] bool ip_on_exclude_list(std::string_view ip);

// True when `ip` and `port` are this node's configured address (settings `ip` and `port`).
[[nodiscard]] bool is_my_ip_port(std::string_view ip, const Port& port);

// A node id drawn at random, never the node at this node's configured address nor the one with
// the key `exclude_node_by_rsa`; only nodes with a recorded success when `only_validated_nodes`.
// Nothing when no node qualifies.
[[nodiscard]] std::optional<std::int64_t> get_random_node_id(
    bool only_validated_nodes = true, const std::optional<std::string>& exclude_node_by_rsa = std::nullopt);

// The node's ip, port and pubkey, or nothing when no node has that id.
[[nodiscard]] std::optional<NodeData> get_node_data(std::int64_t nodeid);

// True when a node has the key `rsa_pub_key`.
[[nodiscard]] bool node_exists(std::string_view rsa_pub_key);

// The id of the node with the key `rsa_pub_key`, or 0.
[[nodiscard]] std::int64_t get_nodeid(std::string_view rsa_pub_key);
// The same as get_nodeid.
[[nodiscard]] std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key);

// Registers a peer and prints "Got new node, insert it: ..." unless, silently: its key is already
// registered, it is this node's own key, `ip` is on the exclusion list, or `ip` and `port` are
// this node's own address. Never changes a registered peer.
void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                 std::string_view rem = "UNKNOWN PROVENANCE");

// Records the peer's new address.
void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port);

// Prints "nodeid, ourip ourport ..." and records the address under which the peer knows this node.
void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip, const Port& our_port);

// True when the peer's record of this node's address is `our_ip` and `our_port`.
[[nodiscard]] bool is_nodes_our_address_correct(std::int64_t nodeid, std::string_view our_ip, const Port& our_port);

// Counts a connection attempt with the peer; a success also stamps the time, a failure counts as one.
void update_node_quality(std::int64_t nodeid, bool success);

// --- Owned and shared data records ---------------------------------------------------------

// (name, data_version, iv) of a shared or owned item.
struct LinkData {
  std::string name;
  std::int64_t data_version = 0;
  std::int64_t iv = 0;
  bool operator==(const LinkData&) const = default;
};

// (name, originalfilename, key, iv) of an owned item; a text column may hold nothing.
struct OwnedLinkData {
  std::string name;
  std::optional<std::string> originalfilename;
  std::optional<std::string> key;
  std::int64_t iv = 0;
  bool operator==(const OwnedLinkData&) const = default;
};

// Adds a shared item at version 1, nonce 0. Throws DatabaseError when (name, pubkey) exists.
void insert_data_shared(std::string_view name, std::string_view pubkey);
// The shared item's id, or 0.
[[nodiscard]] std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name, std::string_view rsa_pub);
// The shared item's version, or 0.
[[nodiscard]] std::int64_t get_shared_data_version(std::int64_t shared_data_id);
// The shared item's name, or nothing.
[[nodiscard]] std::optional<std::string> get_shared_data_name(std::int64_t shared_data_id);
// Stores the shared item's new version and its nonce; an unknown id changes nothing.
void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version, std::int64_t new_nonce);

// The shared item of that name and owner, else the owned one, else nothing.
[[nodiscard]] std::optional<LinkData> get_link_data_by_name_and_rsapub(std::string_view name, std::string_view rsa_pub);
// The owned item of that name, or nothing.
[[nodiscard]] std::optional<OwnedLinkData> get_link_data_by_name(std::string_view name);
// The owned item's id, or nothing.
[[nodiscard]] std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name);
// (name, originalfilename) of the owned item, or (nothing, nothing).
[[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>> get_link_data_by_dataid(
    std::int64_t dataid);
// The original file name of the owned item of that name and owner, or nothing.
[[nodiscard]] std::optional<std::string> get_originalfilename_from_data(std::string_view name,
                                                                        std::string_view rsa_pub_key);
// The owned item's `iv`, `data_version` and `wanted_fingers`; nothing when no row has the id or
// the column holds nothing.
[[nodiscard]] std::optional<std::int64_t> get_nonce_from_dataid(std::int64_t data_id);
[[nodiscard]] std::optional<std::int64_t> get_owned_data_version(std::int64_t dataid);
[[nodiscard]] std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid);
// The owned item's translation file type (0, 1 or 2). Nothing, after an "#ERROR" line, when no
// row has the id or the row holds no type.
[[nodiscard]] std::optional<std::int64_t> get_translation_file_type(std::int64_t data_id);

// Set the owned item's version and its wanted number of fingers; an unknown id changes nothing.
void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version);
void set_wanted_fingers(std::int64_t owned_data_id, std::int64_t wanted_fingers);
// Removes the owned item's row (only that: its fingers and files stay); false when there is none.
[[nodiscard]] bool delete_owned_data(std::string_view owned_data_name);

// An owned item with a key, drawn uniformly; nothing when there is none.
[[nodiscard]] std::optional<std::int64_t> get_random_local_data_id();
// An owned item with a key and at least one finger, drawn uniformly over fingers; nothing when
// there is none.
[[nodiscard]] std::optional<std::int64_t> get_random_not_shared_data();

// The storage folder for the data of the node with key `pub_key`: "local" for this node's own
// key, else the peer's folder id as decimal text (a new one, never reused, on the first call for
// that key), or "error" when the new folder cannot be read back.
[[nodiscard]] std::string get_folder(std::string_view pub_key);

// --- Finger bookkeeping --------------------------------------------------------------------

// A finger that holds an older version than its owned item's.
struct StaleFinger {
  std::int64_t finger_id = 0;
  std::int64_t node_id = 0;
  std::int64_t data_id = 0;
  std::int64_t finger_version = 0;
  std::int64_t owned_version = 0;
  bool operator==(const StaleFinger&) const = default;
};

// (nodeid, dataid) of a finger.
struct FingerData {
  std::int64_t nodeid = 0;
  std::int64_t dataid = 0;
  bool operator==(const FingerData&) const = default;
};

// The finger's node id: 0 when the finger or its node id is missing (empty).
[[nodiscard]] std::int64_t get_node_from_finger(std::int64_t fingerid);
// The finger's node id: nothing when the finger or its node id is missing (empty).
[[nodiscard]] std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid);
// The finger's version, or nothing.
[[nodiscard]] std::optional<std::int64_t> get_finger_version(std::int64_t finger_id);
// The finger's node and item, or nothing.
[[nodiscard]] std::optional<FingerData> get_finger_data(std::int64_t fingerid);
// The row (one value: the id) of the first finger of that node and item, or nothing.
[[nodiscard]] std::optional<Row> get_finger_id(std::int64_t nodeid, std::int64_t dataid);
// The id of a finger of the item held by that node, provided the node is registered, or 0.
[[nodiscard]] std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id);
// A finger id drawn at random, or nothing when there is no finger.
[[nodiscard]] std::optional<std::int64_t> get_random_finger_id();

// The item's finger ids, ascending; empty for a missing or 0 id, without a query.
[[nodiscard]] std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id);
// The item ids of the node's fingers, one per finger; empty for a missing or 0 id, without a query.
[[nodiscard]] std::vector<std::int64_t> get_all_data_node_shares(std::optional<std::int64_t> node_id);
// The ids of the item's fingers at `version`.
[[nodiscard]] std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id, std::int64_t version);
// The highest version any finger of the item holds, or 0.
[[nodiscard]] std::int64_t get_highest_version(std::int64_t data_id);
// The number of the item's fingers at that highest version, or 0.
[[nodiscard]] std::int64_t get_number_of_fingers(std::int64_t data_id);
// The stale fingers of up to 10 owned items drawn at random.
[[nodiscard]] std::vector<StaleFinger> get_stale_data_fingers();

// Adds a finger at version 1, unchecked.
void insert_finger(std::int64_t nodeid, std::int64_t dataid);
// Counts a connection attempt for the finger (found by `finger_id` alone; `node_id` is unused).
void update_finger_quality(std::int64_t node_id, std::int64_t finger_id, bool success);
// Counts a check of the finger's copy; a success also stamps the time.
void update_finger_data_integrity_quality(std::int64_t finger_id, bool success);
// Removes every finger of the owned item of that name, after a line; false when there is no such item.
[[nodiscard]] bool delete_fingers(std::string_view owned_data_name);
// Removes the finger; an unknown id changes nothing.
void delete_finger(std::int64_t finger_id);

// --- Address lists and address records -----------------------------------------------------

// The item's holders as one text, "ip:port:key" entries joined by ",": this node first (the
// settings `ip` and `port`, its own key), then the node of each of the item's fingers in finger
// order, so a node holding two fingers is named twice. Fingers whose row or node row is gone are
// left out. An unknown id, no id or an item without fingers gives this node's entry alone.
// A missing setting or key pair (after its warning line) gives an empty field.
[[nodiscard]] std::string get_address_list(std::optional<std::int64_t> data_id);

// The same holders as an address map: this node's entry first unless `silent`, then each
// finger's node at the place of its first appearance, with the ip and port of its last.
[[nodiscard]] AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id, bool silent = false);

// Stores an address record of the node with key `rsa_pub_key` under the item `dataid`, unless
// `ip` is on the exclusion list or `ip` and `port` are this node's own address. `digest` and
// `encrypted_address` are stored as they are: a text stays text, bytes stay bytes. Equal calls
// store equal rows.
void add_address(std::int64_t dataid, std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                 const Value& digest, const Value& encrypted_address);

// The `encrypted_address` of every address record under the item `dataid`, as they were stored,
// in the database's order; duplicates included.
[[nodiscard]] std::vector<Value> get_encrypted_addresses(std::int64_t dataid);

// Stores `address_list` with its time stamp for the owned item of that name and owner when
// `epoch_time` is newer than the stored stamp ("Update address list for name: ..."); otherwise
// prints "Abort insert, data is stale (too old)". No such item: nothing is stored or printed.
void try_update_address_list(std::string_view name, std::string_view pub, std::string_view address_list,
                             std::int64_t epoch_time);

// --- Storage accounting and the swicharoo candidate ----------------------------------------

// Total bytes of the files under "./data/" (working directory) whose path, as the walk forms it,
// does not begin with "./data/local" (data this node stores for peers) or does (its own data).
// Symbolic links are neither counted nor entered. A missing "./data/" gives 0; a file gone during
// the walk is left out after a "#Warning: database contains missing file:" line.
[[nodiscard]] std::int64_t get_shared_files_size();
[[nodiscard]] std::int64_t get_owned_files_size();

// Bytes of the owned item's encrypted data file "data/local/<name>.aes" in the working directory:
// 0 for an unknown id, and 0 after the missing-file warning when the file is not there. A stored
// name that is not one plain file name gives 0 after its "#Error" line, and no path is read.
[[nodiscard]] std::int64_t get_owned_file_size(std::int64_t dataid);

// The id of an owned item to give a peer for its file of `other_file_size` bytes, drawn at random
// in at most 49 attempts: one the peer holds no finger of, that wants more fingers than it has,
// whose data file (program folder) exists, and whose exchange do_accept_swicharoo accepts
// without logging. 0 when no attempt succeeds or there is no owned item. `other_name` is unused.
[[nodiscard]] std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                                          std::string_view other_rsa_pub_key,
                                                                          std::string_view other_name);

// --- Status reports (standard output; they change nothing) ---------------------------------

// The owned items with their fingers (actual/wanted), version, original name and data file size.
void flush_owned_data();
// The number of shared items and the total size of the shared data.
void flush_shared_data();
// The nodes counted by class, then the good ones listed with their success rate.
void flush_known_nodes();
// The fingers of the owned item `name`, or "Unknown data: <name>".
void flush_fingers(std::string_view name);

}  // namespace velquorra::database_query
