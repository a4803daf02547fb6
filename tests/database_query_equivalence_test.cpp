// The holders of an item, the admission of a peer, the random peer, the swicharoo candidate and
// the refresh of an item's address translation files, each held against the per-row algorithm:
// a small reference that reads one row per statement, compared value (or error kind) and printed
// lines alike, on fixtures with NULL columns, text where integers belong, duplicate fingers,
// fingers at several versions, fingers whose node is gone or not named, and ids no row has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "internal/hex.hpp"
#include "internal/item_name.hpp"
#include "internal/peer_address.hpp"
#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "support/settings.hpp"
#include "velquorra/accept_swicharoo.hpp"
#include "velquorra/address_registry.hpp"
#include "velquorra/configuration.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
namespace fs = std::filesystem;
using testing::CapturedOutput;
using I = std::int64_t;
using Lines = std::vector<std::string>;
// An address map's entries in its order: key, ip, port. (AddressMap's own equality ignores order.)
using Entries = std::vector<std::tuple<std::string, std::string, std::string>>;

constexpr std::string_view kOwnKey = "own-public-key";
constexpr std::int64_t kMissingId = 999;

Entries entries_of(const AddressMap& map) {
  Entries entries;
  for (const auto& [key, entry] : map) entries.emplace_back(key, entry.ip, entry.port);
  return entries;
}

std::string text_or_empty(const Value& value) { return is_null(value) ? std::string() : to_text(value); }

std::string missing_setting(std::string_view name) {
  return "#WARNING, could not find information in config file, uses default value[ None ], entry missing= " +
         std::string(name);
}

// --- How a call ends -------------------------------------------------------------------------

// The value of a call that returns nothing.
struct Returned {
  bool operator==(const Returned&) const = default;
};
void PrintTo(const Returned&, std::ostream* out) { *out << "(nothing)"; }

// How a call ended: its value, or the kind of error it threw (not the message, which a rewrite
// may word otherwise); and the lines it printed, in order.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string thrown;
  Lines lines;
  bool operator==(const Outcome&) const = default;
};

template <typename T>
void PrintTo(const Outcome<T>& outcome, std::ostream* out) {
  if (outcome.thrown.empty()) {
    *out << "returned " << ::testing::PrintToString(outcome.value);
  } else {
    *out << "threw " << outcome.thrown;
  }
  *out << ", printed " << ::testing::PrintToString(outcome.lines);
}

template <typename Call>
auto outcome_of(Call call) {
  using Result = std::invoke_result_t<Call&>;
  Outcome<std::conditional_t<std::is_void_v<Result>, Returned, Result>> outcome;
  const CapturedOutput output;
  try {
    if constexpr (std::is_void_v<Result>) {
      call();
      outcome.value = Returned{};
    } else {
      outcome.value = call();
    }
  } catch (const ProcessExit& exit) {
    outcome.thrown = "ProcessExit " + std::to_string(exit.status);
  } catch (const DatabaseError&) {
    outcome.thrown = "DatabaseError";
  } catch (const FileError&) {
    outcome.thrown = "FileError";
  } catch (const CryptoError&) {
    outcome.thrown = "CryptoError";
  } catch (const Error&) {
    outcome.thrown = "Error";
  } catch (const std::exception&) {
    outcome.thrown = "std::exception";
  }
  outcome.lines = output.lines();
  return outcome;
}

// --- The per-row reference -------------------------------------------------------------------

// This node as a holder: the `ip` setting, the `port` setting, then the newest key pair, each
// read on its own with its own warning; a missing one leaves its field empty.
std::tuple<std::string, std::string, std::string> reference_own_entry() {
  std::string ip = text_or_empty(configuration::get_configuration_value("ip"));
  std::string port = text_or_empty(configuration::get_configuration_value("port"));
  std::string key = get_rsa_hex_keys().second.value_or("");
  return {std::move(key), std::move(ip), std::move(port)};
}

// The nodes of the item's fingers: the finger ids in ascending order, then per finger its node id
// and that node's row, each by a statement of its own. A finger or node row that is gone names
// no holder; a NULL or empty node id reads as node 0; any other node id that is no integer is a
// database error.
Entries reference_finger_holders(std::optional<std::int64_t> data_id) {
  Entries holders;
  if (!data_id || *data_id == 0) return holders;
  for (const Row& finger : db::query_all("SELECT id FROM finger WHERE dataid = ? ORDER BY id", {*data_id})) {
    const std::vector<Row> node_id = db::query_all("SELECT nodeid FROM finger WHERE id = ?", {finger[0]});
    if (node_id.empty()) continue;
    const Value& value = node_id[0][0];
    std::int64_t node = 0;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      node = *number;
    } else if (!is_null(value) && value != Value(std::string())) {
      throw DatabaseError("node id is not an integer: " + to_text(value));
    }
    const std::vector<Row> row = db::query_all("SELECT pubkey, ip, port FROM node WHERE id = ?", {node});
    if (row.empty()) continue;
    holders.emplace_back(text_or_empty(row[0][0]), text_or_empty(row[0][1]), text_or_empty(row[0][2]));
  }
  return holders;
}

// The text names a holder only when its stored row makes a clean entry: an address, a port
// number and a key without the separators.
std::string reference_address_list(std::optional<std::int64_t> data_id) {
  const auto [own_key, own_ip, own_port] = reference_own_entry();
  std::string list = own_ip + ':' + own_port + ':' + own_key;
  for (const auto& [key, ip, port] : reference_finger_holders(data_id)) {
    if (!internal::is_ip_or_host_name(ip) || !internal::is_port_number(port)) continue;
    if (key.find(',') != std::string::npos || key.find(':') != std::string::npos) continue;
    list += ',' + ip + ':' + port + ':' + key;
  }
  return list;
}

Entries reference_address_map(std::optional<std::int64_t> data_id, bool silent) {
  auto [own_key, own_ip, own_port] = reference_own_entry();
  AddressMap holders;
  if (!silent) holders.set(own_key, {own_ip, own_port});
  for (const auto& [key, ip, port] : reference_finger_holders(data_id)) holders.set(key, {ip, port});
  return entries_of(holders);
}

// The item's fingers at the highest version any of them holds (from 0; versions that are no
// integer are passed over): each finger's version read on its own, then the count.
std::int64_t reference_fingers_at_highest_version(std::int64_t data_id) {
  std::int64_t highest = 0;
  for (const Row& finger : db::query_all("SELECT id FROM finger WHERE dataid = ?", {data_id})) {
    const std::optional<Value> version = db::query_one("SELECT data_version FROM finger WHERE id = ?", {finger[0]});
    if (const auto* number = version ? std::get_if<std::int64_t>(&*version) : nullptr) {
      highest = std::max(highest, *number);
    }
  }
  return std::get<std::int64_t>(
      *db::query_one("SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = ?", {data_id, highest}));
}

// The swicharoo candidate: per draw, the peer's finger on a registered node (the first node row
// with its key), the wanted count, the fingers at the highest version and the data file in the
// program folder, each read on its own; then the policy.
std::int64_t reference_swicharoo_candidate(std::int64_t other_file_size, std::string_view other_key) {
  const std::optional<Value> other = db::query_one("SELECT id FROM node WHERE pubkey = ?", {std::string(other_key)});
  const std::int64_t other_node = other ? std::get<std::int64_t>(*other) : 0;
  for (int attempt = 0; attempt < 49; ++attempt) {
    const std::vector<Row> drawn = db::query_all("SELECT id, name FROM data_owned ORDER BY RANDOM() LIMIT 1");
    if (drawn.empty()) return 0;
    const std::int64_t id = std::get<std::int64_t>(drawn[0][0]);
    if (db::query_one("SELECT finger.id FROM finger JOIN node ON node.id = finger.nodeid WHERE finger.dataid = ? AND "
                      "node.id = ?",
                      {id, other_node})) {
      continue;
    }
    const std::optional<Value> wanted = db::query_one("SELECT wanted_fingers FROM data_owned WHERE id = ?", {id});
    if (!wanted) continue;
    const auto* wanted_count = std::get_if<std::int64_t>(&*wanted);
    if (wanted_count == nullptr) throw DatabaseError("wanted_fingers is not an integer: " + to_text(*wanted));
    if (*wanted_count <= reference_fingers_at_highest_version(id)) continue;
    const Value& name = drawn[0][1];
    if (is_null(name) || internal::item_name_error(to_text(name))) continue;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(locator::create_path("data/local/" + to_text(name) + ".aes"), error);
    if (error) continue;
    if (accept_swicharoo::do_accept_swicharoo(static_cast<std::int64_t>(size), other_file_size, false)) return id;
  }
  return 0;
}

// --- Fixture ---------------------------------------------------------------------------------

class EquivalenceTest : public testing::NodeFolderTest {
 protected:
  EquivalenceTest() { create_node_database(); }

  // A new node database with the default settings in place of the test's one.
  void recreate_node_database() {
    fs::remove(database_path());
    create_node_database();
  }

  static std::int64_t last_id(const std::string& table) {
    return std::get<std::int64_t>(*db::query_one("SELECT MAX(id) FROM " + table));
  }

  static void set_own_key(std::string_view public_key) {
    const CapturedOutput quiet;
    set_rsa_hex_keys("private of " + std::string(public_key), public_key);
  }

  static std::int64_t add_node(const Value& ip, const Value& port, const Value& key, const Value& stamp = I{0}) {
    db::insert("INSERT INTO node (ip, port, pubkey, last_connection_unixtime) VALUES (?, ?, ?, ?)",
               {ip, port, key, stamp});
    return last_id("node");
  }

  static void add_node_zero(const Value& key, const Value& stamp = I{0}) {
    db::insert("INSERT INTO node (id, ip, port, pubkey, last_connection_unixtime) VALUES (0, '10.0.0.99', '99', ?, ?)",
               {key, stamp});
  }

  static std::int64_t add_item(const Value& name, const Value& wanted = I{10}, const Value& version = I{1}) {
    db::insert(
        "INSERT INTO data_owned (name, originalfilename, key, pubkey, wanted_fingers, data_version) VALUES "
        "(?, 'f', 'aa', 'k', ?, ?)",
        {name, wanted, version});
    return last_id("data_owned");
  }

  static std::int64_t add_finger(const Value& nodeid, const Value& dataid, const Value& version = I{1}) {
    db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)", {nodeid, dataid, version});
    return last_id("finger");
  }

  static std::optional<std::int64_t> item_id(std::string_view name) {
    const std::optional<Value> id = db::query_one("SELECT id FROM data_owned WHERE name = ?", {std::string(name)});
    if (!id) return std::nullopt;
    return std::get<std::int64_t>(*id);
  }
};

// --- Holders ---------------------------------------------------------------------------------

TEST_F(EquivalenceTest, HoldersEqualThePerRowAlgorithm) {
  set_own_key(kOwnKey);
  const std::int64_t a = add_node("10.0.0.1", "1", "key-a");
  const std::int64_t b = add_node("10.0.0.2", "046000", "key-b");
  const std::int64_t unaddressed = add_node(Value(), Value(), "key-unaddressed");
  const std::int64_t own_key_row = add_node("10.0.0.4", "4", std::string(kOwnKey));
  const std::int64_t a_again = add_node("10.0.0.5", "5", "key-a");  // a second row with a's key
  const std::int64_t keyless = add_node("10.0.0.6", "6", Value());
  const std::int64_t gone = add_node("10.0.0.7", "7", "key-gone");

  const std::int64_t many = add_item("many");
  const std::int64_t lonely = add_item("lonely");
  const std::int64_t text_node = add_item("text node id");
  const std::int64_t real_node = add_item("real node id");
  const std::int64_t bytes_node = add_item("bytes node id");
  // Interleaved across items and at versions of every kind: neither the table order nor the
  // versions decide who holds an item.
  add_finger(b, many, I{3});
  add_finger(a, text_node);
  add_finger(a, many, "x");
  add_finger(a, many);  // a second finger of one node
  add_finger("abc", text_node);
  add_finger(gone, many, I{2});
  add_finger("", many);
  add_finger(2.5, real_node);
  add_finger(Value(), many, Value());
  add_finger(Bytes{0x01}, bytes_node);
  add_finger(unaddressed, many);
  add_finger(a_again, many);
  add_finger(own_key_row, many);
  add_finger(keyless, many);
  add_finger(kMissingId, many);
  // Fingers filed under no item.
  add_finger(a, I{0});
  add_finger(b, Value());
  add_finger(b, I{-1});
  db::update("DELETE FROM node WHERE id = ?", {gone});

  // What the per-row algorithm gives, spelled out once for the default settings. The text leaves
  // out the node without an address; the map keeps it.
  ASSERT_EQ(reference_address_list(many),
            "127.0.0.1:46000:own-public-key,10.0.0.2:046000:key-b,10.0.0.1:1:key-a,10.0.0.1:1:key-a,"
            "10.0.0.5:5:key-a,10.0.0.4:4:own-public-key,10.0.0.6:6:");
  ASSERT_EQ(reference_address_map(many, false), (Entries{{"own-public-key", "10.0.0.4", "4"},
                                                         {"key-b", "10.0.0.2", "046000"},
                                                         {"key-a", "10.0.0.5", "5"},
                                                         {"key-unaddressed", "", ""},
                                                         {"", "10.0.0.6", "6"}}));
  ASSERT_EQ(outcome_of([&] { return reference_address_list(text_node); }).thrown, "DatabaseError");

  struct Variant {
    const char* what;
    std::function<void()> apply;
  };
  // Each applies on top of the ones before.
  const std::vector<Variant> variants = {
      {"default settings", [] {}},
      {"port as a text setting", [] { testing::set_text_setting("port", "046000"); }},
      {"a second, newer key pair", [] { set_own_key("newer-own-key"); }},
      {"no ip setting", [] { db::update("DELETE FROM configuration_string WHERE name = 'ip'"); }},
      {"no port setting either",
       [] {
         db::update("DELETE FROM configuration_string WHERE name = 'port'");
         db::update("DELETE FROM configuration_int WHERE name = 'port'");
       }},
      {"no key pair", [] { db::update("DELETE FROM rsa"); }},
      {"no node database", [this] { fs::remove(database_path()); }},
  };
  const std::vector<std::optional<std::int64_t>> ids = {std::nullopt, 0,         -1,         many,      lonely,
                                                        text_node,    real_node, bytes_node, kMissingId};
  for (const Variant& variant : variants) {
    variant.apply();
    for (const std::optional<std::int64_t>& id : ids) {
      SCOPED_TRACE(::testing::Message() << variant.what << ", id " << (id ? std::to_string(*id) : "none"));
      EXPECT_EQ(outcome_of([&] { return get_address_list(id); }),
                outcome_of([&] { return reference_address_list(id); }));
      for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "not silent");
        EXPECT_EQ(outcome_of([&] { return entries_of(get_address_list_as_dict(id, silent)); }),
                  outcome_of([&] { return reference_address_map(id, silent); }));
      }
    }
  }
}

// A finger whose node id is NULL or the empty text reads as node 0, and node 0 is then looked up
// like any other: where a node row has id 0, such fingers name it. Pinned as it is, so that a
// change here is a decision and not a side effect of the rewrite.
TEST_F(EquivalenceTest, FingersWithoutANodeIdNameANodeRowWithIdZero) {
  set_own_key(kOwnKey);
  const std::int64_t item = add_item("doc");
  add_finger("", item);
  add_finger(Value(), item);
  add_finger(I{0}, item);
  const std::string own = "127.0.0.1:46000:own-public-key";
  EXPECT_EQ(get_address_list(item), own);

  add_node_zero("key-zero");
  const std::string zero = "10.0.0.99:99:key-zero";
  EXPECT_EQ(get_address_list(item), own + ',' + zero + ',' + zero + ',' + zero);
  EXPECT_EQ(entries_of(get_address_list_as_dict(item, true)), (Entries{{"key-zero", "10.0.0.99", "99"}}));
  EXPECT_EQ(reference_address_list(item), get_address_list(item));
  EXPECT_EQ(get_address_list(0), own) << "id 0 has no fingers, whatever is filed under it";
}

// --- Admission of a peer ---------------------------------------------------------------------

// The four admission tests run in order (registered key; this node's key; the exclusion list;
// this node's address), and each reads its settings only when the ones before it let the peer
// through, so their warnings come exactly as listed here.
TEST_F(EquivalenceTest, AdmissionPrintsAndStoresExactlyThis) {
  const std::string new_key = "new-peer-0123456789abcdefghij";
  const std::string admitted = "Got new node, insert it: INSERT new node:  ";
  const std::string pairs = "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...";
  const auto skipped = [](std::string_view pattern) {
    return "#Warning: exclude_ip_list pattern skipped, not a valid regular expression: " + std::string(pattern);
  };
  const auto exclusions = [](std::vector<Value> patterns) {
    return [patterns] {
      db::update("DELETE FROM configuration_string WHERE name = 'exclude_ip_list'");
      for (const Value& pattern : patterns) {
        db::insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', ?)", {pattern});
      }
    };
  };
  const auto without = [](std::string name) {
    return [name] {
      db::update("DELETE FROM configuration_string WHERE name = ?", {name});
      db::update("DELETE FROM configuration_int WHERE name = ?", {name});
    };
  };
  const auto all = [](std::vector<std::function<void()>> steps) {
    return [steps] {
      for (const auto& step : steps) step();
    };
  };
  const std::function<void()> nothing = [] {};
  const std::function<void()> second_pair = [] { set_own_key("newer-own-key"); };
  const std::function<void()> no_key_pair = [] { db::update("DELETE FROM rsa"); };
  const std::function<void()> text_port = [] { testing::set_text_setting("port", "46001"); };
  const std::function<void()> zero_port = [] { testing::set_int_setting("port", 0); };
  const std::function<void()> port_not_a_number = [] {
    db::update("DELETE FROM configuration_int WHERE name = 'port'");
    db::insert("INSERT INTO configuration_int (name, value) VALUES ('port', 'abc')");
  };
  // Whatever a test after the first could read, made to print or fail if it were read.
  const std::function<void()> traps = all({second_pair, exclusions({"("}), without("ip"), without("port")});
  const std::string tail = " 0123456789abcdefghij";  // the last 20 characters of new_key

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string ip;
    Port port;
    std::string key;
    std::optional<std::string> rem;
    Lines printed;
    std::string thrown;  // empty: it returns
    bool stored;
  };
  const std::vector<Case> cases = {
      {"a new peer", nothing, "1.2.3.4", 46001, new_key, std::nullopt, Lines{admitted + "1.2.3.4 46001" + tail}, "",
       true},
      {"a remark and a short key", nothing, "1.2.3.4", "7", "short", "seen", Lines{admitted + "1.2.3.4 7 short"}, "",
       true},
      {"a registered key: nothing else is read", traps, "127.0.0.1", 46000, "registered", std::nullopt, Lines{}, "",
       false},
      {"this node's key: nothing after the key pair is read", traps, "1.2.3.4", 1, "newer-own-key", std::nullopt,
       Lines{pairs}, "", false},
      {"an older key pair of this node is not its key", second_pair, "1.2.3.4", 1, std::string(kOwnKey), std::nullopt,
       Lines{pairs, admitted + "1.2.3.4 1 own-public-key"}, "", true},
      {"no key pair", no_key_pair, "1.2.3.4", 1, std::string(kOwnKey), std::nullopt,
       Lines{admitted + "1.2.3.4 1 own-public-key"}, "", true},
      {"excluded by a later pattern: the patterns after it are not read",
       all({exclusions({"^192\\.", "^10\\.", "(", Value()}), without("ip"), without("port")}), "10.1.2.3", 1, new_key,
       std::nullopt, Lines{}, "", false},
      {"invalid patterns before the one that excludes warn", exclusions({"(", Value(), "^10\\."}), "10.1.2.3", 1,
       new_key, std::nullopt, Lines{skipped("("), skipped("None")}, "", false},
      {"a pattern is searched anywhere in the address", exclusions({"10.0.0.1"}), "110.0.0.15", 1, new_key,
       std::nullopt, Lines{}, "", false},
      {"an invalid pattern warns, then this node's address is tested", exclusions({"("}), "127.0.0.1", 46000, new_key,
       std::nullopt, Lines{skipped("(")}, "", false},
      {"this node's address, the port as text", nothing, "127.0.0.1", "46000", new_key, std::nullopt, Lines{}, "",
       false},
      {"this node's ip, another port text", nothing, "127.0.0.1", "046000", new_key, std::nullopt,
       Lines{admitted + "127.0.0.1 046000" + tail}, "", true},
      {"a text port setting wins over the integer one", text_port, "127.0.0.1", 46001, new_key, std::nullopt, Lines{},
       "", false},
      {"a text port setting makes the integer one another port", text_port, "127.0.0.1", 46000, new_key, std::nullopt,
       Lines{admitted + "127.0.0.1 46000" + tail}, "", true},
      {"a port setting of 0 counts as missing", zero_port, "127.0.0.1", 46000, new_key, std::nullopt,
       Lines{missing_setting("port"), admitted + "127.0.0.1 46000" + tail}, "", true},
      {"no ip and no port setting: the port is read first", all({without("ip"), without("port")}), "127.0.0.1", 46000,
       new_key, std::nullopt,
       Lines{missing_setting("port"), missing_setting("ip"), admitted + "127.0.0.1 46000" + tail}, "", true},
      {"an integer port setting that is no number", port_not_a_number, "127.0.0.1", 46000, new_key, std::nullopt,
       Lines{}, "Error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recreate_node_database();
    set_own_key(kOwnKey);
    add_node("9.9.9.9", "9", "registered");
    c.prepare();
    const std::vector<Row> before = db::query_all("SELECT * FROM node ORDER BY id");

    const Outcome<Returned> outcome = outcome_of([&] {
      if (c.rem) {
        insert_node(c.ip, c.port, c.key, *c.rem);
      } else {
        insert_node(c.ip, c.port, c.key);
      }
    });
    EXPECT_EQ(outcome.lines, c.printed);
    EXPECT_EQ(outcome.thrown, c.thrown);
    std::vector<Row> expected = before;
    if (c.stored) {
      expected.push_back(Row{last_id("node"), c.ip, c.port.text(), c.key, I{0}, I{0}, I{0}, "unknown", "unknown",
                             c.rem.value_or("UNKNOWN PROVENANCE")});
    }
    EXPECT_EQ(db::query_all("SELECT * FROM node ORDER BY id"), expected);
  }
}

// --- The random peer -------------------------------------------------------------------------

// Over 200 draws every eligible node comes up and no other: with at most 9 eligible ids, one is
// missed with probability at most 9 * (8/9)^200, about 5e-10.
TEST_F(EquivalenceTest, RandomPeersAreExactlyTheEligibleNodes) {
  const Value stamp = "2024-01-01 00:00:00";
  struct Node {
    const char* name;
    Value ip, port, key, stamp;
  };
  const Node kNodes[] = {
      {"far", "2.2.2.2", "46000", "far", stamp},
      {"same ip", "127.0.0.1", "46001", "same ip", stamp},
      {"self", "127.0.0.1", "46000", "self", stamp},
      {"self, port with a zero", "127.0.0.1", "046000", "self, port with a zero", stamp},
      {"quiet", "3.3.3.3", "1", "quiet", I{0}},
      {"unstamped", "3.3.3.4", "2", "unstamped", Value()},
      {"integer stamp", "3.3.3.5", "3", "integer stamp", I{5}},
      {"no ip, this port", Value(), "46000", "no ip, this port", stamp},
      {"no ip, other port", Value(), "3", "no ip, other port", stamp},
      {"this ip, no port", "127.0.0.1", Value(), "this ip, no port", stamp},
      {"other ip, no port", "5.5.5.5", Value(), "other ip, no port", stamp},
      {"keyless", "6.6.6.6", "6", Value(), stamp},
      {"DUMMY", "7.7.7.7", "7", "DUMMY", stamp},  // the key that stands for "exclude none"
  };
  using Names = std::set<std::string>;
  const Names validated = {
      "far", "same ip", "self, port with a zero", "integer stamp", "no ip, other port", "other ip, no port", "zero"};
  const auto with = [](Names names, std::initializer_list<const char*> more) {
    names.insert(more.begin(), more.end());
    return names;
  };
  const auto without = [](Names names, std::initializer_list<const char*> less) {
    for (const char* name : less) names.erase(name);
    return names;
  };
  const auto drop_setting = [](std::string name) {
    return [name] {
      db::update("DELETE FROM configuration_string WHERE name = ?", {name});
      db::update("DELETE FROM configuration_int WHERE name = ?", {name});
    };
  };
  const std::function<void()> nothing = [] {};
  const std::function<void()> no_ip = drop_setting("ip");
  const std::function<void()> no_port = drop_setting("port");
  const std::function<void()> neither = [no_ip, no_port] {
    no_ip();
    no_port();
  };
  const std::function<void()> text_port = [] { testing::set_text_setting("port", "46001"); };
  const std::function<void()> none_validated = [] { db::update("UPDATE node SET last_connection_unixtime = 0"); };

  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool only_validated;
    std::optional<std::string> excluded_key;
    Names eligible;
    Lines printed;  // by every call
  };
  const std::vector<Case> cases = {
      {"validated nodes", nothing, true, std::nullopt, validated, Lines{}},
      {"all nodes", nothing, false, std::nullopt, with(validated, {"quiet", "unstamped"}), Lines{}},
      {"validated, one key excluded", nothing, true, "far", with(without(validated, {"far"}), {"DUMMY"}), Lines{}},
      {"all, node 0's key excluded", nothing, false, "zero",
       with(without(validated, {"zero"}), {"quiet", "unstamped", "DUMMY"}), Lines{}},
      {"no ip setting: only the port tells this node apart", no_ip, true, std::nullopt,
       Names{"same ip", "self, port with a zero", "integer stamp", "no ip, other port", "zero"},
       Lines{missing_setting("ip")}},
      {"no port setting: only the ip tells this node apart", no_port, true, std::nullopt,
       Names{"far", "integer stamp", "other ip, no port", "zero"}, Lines{missing_setting("port")}},
      {"no ip and no port setting", neither, true, std::nullopt, Names{},
       Lines{missing_setting("ip"), missing_setting("port")}},
      {"a text port setting", text_port, true, std::nullopt,
       Names{"far", "self", "self, port with a zero", "integer stamp", "no ip, this port", "no ip, other port",
             "other ip, no port", "zero"},
       Lines{}},
      {"no node validated", none_validated, true, std::nullopt, Names{}, Lines{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recreate_node_database();
    std::map<std::int64_t, std::string> names;
    for (const Node& node : kNodes) names[add_node(node.ip, node.port, node.key, node.stamp)] = node.name;
    add_node_zero("zero", stamp);
    names[0] = "zero";
    c.prepare();

    Names seen;
    int none = 0;
    for (int draw = 0; draw < 200; ++draw) {
      const auto outcome = outcome_of([&] { return get_random_node_id(c.only_validated, c.excluded_key); });
      ASSERT_EQ(outcome.thrown, "");
      ASSERT_EQ(outcome.lines, c.printed) << "draw " << draw;
      if (*outcome.value) {
        seen.insert(names.at(**outcome.value));
      } else {
        ++none;
      }
    }
    EXPECT_EQ(seen, c.eligible);
    EXPECT_EQ(none, c.eligible.empty() ? 200 : 0) << "nothing exactly when no node is eligible";
  }
}

// --- The swicharoo candidate -----------------------------------------------------------------

constexpr std::string_view kOtherKey = "other-peer-key";

class SwicharooTest : public EquivalenceTest {
 protected:
  // The peer that offers its file, and a third node, as registered nodes.
  static std::int64_t add_other() { return add_node("10.9.8.7", "46001", std::string(kOtherKey)); }
  static std::int64_t add_third() { return add_node("10.9.8.8", "46002", "third-peer-key"); }

  // An owned item with a data file of 10 bytes in the program folder, where the search looks.
  std::int64_t add_offerable(const std::string& name, const Value& wanted = I{10}, const Value& version = I{1}) const {
    const std::int64_t id = add_item(name, wanted, version);
    write_data_file(program_folder(), name);
    return id;
  }

  static void write_data_file(const fs::path& folder, const std::string& name) {
    const fs::path path = folder / "data" / "local" / (name + ".aes");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(10, 'v');
  }

  void reset() {
    recreate_node_database();
    fs::remove_all(program_folder() / "data");
    fs::remove_all(working_directory() / "data");
  }
};

// Fixtures where the search's answer does not depend on the draws: no item qualifies, or exactly
// one does among at most three (all 49 draws miss it with probability (2/3)^49, about 2.4e-9), or
// the only item that gets past the held test is one whose wanted count is no integer (missed by
// all draws with probability (1/2)^49, about 1.8e-15).
TEST_F(SwicharooTest, CandidateEqualsThePerRowAlgorithm) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* offered;  // the item's name; nullptr: 0
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {"no owned items", [] { add_other(); }, nullptr, ""},
      {"every item held by the peer or at its wanted count",
       [this] {
         const std::int64_t other = add_other();
         const std::int64_t third = add_third();
         add_finger(other, add_offerable("held"));
         const std::int64_t satisfied = add_offerable("satisfied", I{2});
         add_finger(third, satisfied);
         add_finger(third, satisfied);
         add_offerable("unwanted", I{0});
         add_offerable("no wanted count", Value());
       },
       nullptr, ""},
      {"one item wants a finger among items that do not",
       [this] {
         const std::int64_t other = add_other();
         const std::int64_t third = add_third();
         add_finger(other, add_offerable("held"));
         add_finger(third, add_offerable("satisfied", I{1}));
         const std::int64_t target = add_offerable("target", I{3}, "v2");  // its own version as text
         add_finger(third, target);
         add_finger(third, target);
       },
       "target", ""},
      {"the wanting item's data file is missing from the program folder",
       [this] {
         add_finger(add_other(), add_offerable("held"));
         add_item("fileless");
         write_data_file(working_directory(), "fileless");
       },
       nullptr, ""},
      {"a wanted count as text, reached",
       [this] {
         add_finger(add_other(), add_offerable("held"));
         add_offerable("ten", "ten");
       },
       nullptr, "DatabaseError"},
      {"a wanted count as a real, reached",
       [this] {
         add_finger(add_other(), add_offerable("held"));
         add_offerable("two and a half", 2.5);
       },
       nullptr, "DatabaseError"},
      {"a wanted count as text behind the held test",
       [this] {
         const std::int64_t other = add_other();
         add_finger(other, add_offerable("ten", "ten"));
         add_finger(other, add_offerable("held"));
       },
       nullptr, ""},
      {"an unregistered peer holds nothing",
       [this] {
         const std::int64_t third = add_third();
         add_finger(third, add_offerable("target", I{2}));
         add_finger(third, add_offerable("satisfied", I{1}));
       },
       "target", ""},
      {"only fingers at the highest version count",
       [this] {
         const std::int64_t third = add_third();
         add_other();
         const std::int64_t target = add_offerable("target", I{2});
         for (const Value& version : std::vector<Value>{I{1}, I{1}, I{1}, I{2}}) add_finger(third, target, version);
         const std::int64_t satisfied = add_offerable("satisfied", I{2});
         for (const Value& version : std::vector<Value>{I{3}, Value("x"), I{1}, I{3}})
           add_finger(third, satisfied, version);
       },
       "target", ""},
      {"fingers without an integer version leave the count at version 0",
       [this] {
         const std::int64_t third = add_third();
         add_finger(add_other(), add_offerable("held"));
         const std::int64_t target = add_offerable("target", I{1});
         for (const Value& version : std::vector<Value>{Value("x"), Value(), I{-2}}) add_finger(third, target, version);
         const std::int64_t satisfied = add_offerable("satisfied", I{1});
         for (const Value& version : std::vector<Value>{I{0}, I{-1}}) add_finger(third, satisfied, version);
       },
       "target", ""},
      {"fingers without a usable node id still count",
       [this] {
         add_other();
         const std::int64_t target = add_offerable("target", I{4});
         const std::int64_t satisfied = add_offerable("satisfied", I{3});
         for (const Value& node : std::vector<Value>{Value(""), Value(), Value("abc")}) {
           add_finger(node, target);
           add_finger(node, satisfied);
         }
       },
       "target", ""},
      {"the peer's node row is gone",
       [this] {
         const std::int64_t other = add_other();
         add_finger(other, add_offerable("target"));
         add_finger(add_third(), add_offerable("satisfied", I{1}));
         db::update("DELETE FROM node WHERE id = ?", {other});
       },
       "target", ""},
      {"an unregistered peer and a finger on node 0, which has no row",
       [this] {
         add_finger(I{0}, add_offerable("target"));
         add_finger(add_third(), add_offerable("satisfied", I{1}));
       },
       "target", ""},
      // The unregistered peer is node 0, and node 0 has a row: its fingers count as the peer's.
      {"an unregistered peer and a node row with id 0",
       [this] {
         add_node_zero("zero");
         add_finger(I{0}, add_offerable("held by node 0"));
         add_finger(add_third(), add_offerable("satisfied", I{1}));
       },
       nullptr, ""},
      {"a second node row with the peer's key: only the first counts",
       [this] {
         const std::int64_t first = add_other();
         const std::int64_t second = add_other();
         add_finger(first, add_offerable("held"));
         add_finger(second, add_offerable("held by the second row"));
       },
       "held by the second row", ""},
      {"names that are no file name",
       [this] {
         add_finger(add_other(), add_offerable("held"));
         add_item(Value());
         add_item("../escape");
         write_data_file(program_folder(), "../escape");
       },
       nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.prepare();
    Outcome<std::int64_t> expected;
    expected.thrown = c.thrown;
    if (c.thrown.empty()) expected.value = c.offered != nullptr ? item_id(c.offered).value() : 0;

    const auto reference = outcome_of([] { return reference_swicharoo_candidate(10, kOtherKey); });
    ASSERT_EQ(reference, expected) << "the fixture does not say what the per-row algorithm does";
    for (int search = 0; search < 3; ++search) {
      EXPECT_EQ(outcome_of([] { return get_valid_dataid_needing_finger_for_swicharoo(10, kOtherKey, "their-item"); }),
                reference);
    }
  }
}

// The policy's settings are read once per search, by the first attempt that reaches the policy,
// each missing one with its warning; the per-row algorithm read them, and warned, at every such
// attempt. With one owned item, every attempt draws it: a refused exchange is tried 49 times and
// still warns once. The offered item is the per-row algorithm's.
TEST_F(SwicharooTest, AMissingSettingIsReportedOncePerSearch) {
  struct Case {
    const char* what;
    std::vector<std::string> missing;
    std::int64_t their_size;
    bool held;  // the peer holds the item, so no attempt reaches the policy
    bool offered;
    Lines printed;
  };
  using Names = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"all settings", Names{}, 100, false, true, Lines{}},
      {"no swicharoo_minsize_accept_all: the policy grants all", Names{"swicharoo_minsize_accept_all"}, 100, false,
       true, Lines{missing_setting("swicharoo_minsize_accept_all")}},
      {"no swicharoo_policy: neither policy holds, so it is accepted", Names{"swicharoo_policy"}, 100000, false, true,
       Lines{missing_setting("swicharoo_policy")}},
      {"no swicharoo_file_maxsize_kb: every file is too big", Names{"swicharoo_file_maxsize_kb"}, 100, false, false,
       Lines{missing_setting("swicharoo_file_maxsize_kb")}},
      {"no max_storage_space_other_mb: no space for peers", Names{"max_storage_space_other_mb"}, 100, false, false,
       Lines{missing_setting("max_storage_space_other_mb")}},
      {"no attempt reaches the policy: no setting is read", Names{"swicharoo_file_maxsize_kb", "swicharoo_policy"}, 100,
       true, false, Lines{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const std::int64_t other = add_other();
    const std::int64_t target = add_offerable("target");
    if (c.held) add_finger(other, target);
    for (const std::string& name : c.missing) {
      db::update("DELETE FROM configuration_string WHERE name = ?", {name});
      db::update("DELETE FROM configuration_int WHERE name = ?", {name});
    }
    const auto reference = outcome_of([&] { return reference_swicharoo_candidate(c.their_size, kOtherKey); });
    const auto search = outcome_of(
        [&] { return get_valid_dataid_needing_finger_for_swicharoo(c.their_size, kOtherKey, "their-item"); });
    ASSERT_EQ(reference.value, std::optional<std::int64_t>(c.offered ? target : 0));
    EXPECT_EQ(search.value, reference.value);
    EXPECT_EQ(search.thrown, "");
    EXPECT_EQ(search.lines, c.printed);
  }
}

// --- Refreshing an item's address translation files ------------------------------------------

class RefreshTest : public EquivalenceTest {
 protected:
  // The node runs from its own folder, with its "trans" folder and key pair.
  RefreshTest() {
    fs::current_path(program_folder());
    fs::create_directory("trans");
    set_own_key(kOwnKey);
  }

  static Entries file_rows(const std::string& file, std::string_view table) {
    std::optional<db::Connection> connection = db::get_connection(true, file);
    if (!connection) throw std::runtime_error("cannot open " + file);
    Entries rows;
    for (const Row& row :
         connection->execute("SELECT pubkey, ip, port FROM " + std::string(table) + " ORDER BY id").fetch_all()) {
      rows.emplace_back(text_or_empty(row[0]), text_or_empty(row[1]), text_or_empty(row[2]));
    }
    return rows;
  }

  static void add_file_row(const std::string& file, std::string_view table) {
    std::optional<db::Connection> connection = db::get_connection(true, file);
    if (!connection) throw std::runtime_error("cannot open " + file);
    connection->run("INSERT INTO " + std::string(table) + " (pubkey, ip, port) VALUES ('stale-key', '10.9.9.9', '9')");
    connection->commit();
  }

  // The owned item's data file, decrypted as its row says.
  static std::string decrypted_data_file(std::string_view item) {
    const Row row = db::query_all("SELECT key, iv FROM data_owned WHERE name = ?", {std::string(item)}).at(0);
    const std::string encrypted = files::read_whole("data/local/" + std::string(item) + ".aes");
    encryption::CipherHelper cipher(internal::hex_decode(std::get<std::string>(row[0])),
                                    static_cast<encryption::Nonce>(std::get<std::int64_t>(row[1])));
    const Bytes plain =
        cipher.decrypt(std::span(reinterpret_cast<const std::uint8_t*>(encrypted.data()), encrypted.size()), true);
    return std::string(plain.begin(), plain.end());
  }
};

Lines insertion_lines(const std::string& item) {
  return {"Insert new/update data:", "Name: " + item, "Folder: trans", "File: " + item + ".atf"};
}

// Both files of an item of type 0 are rewritten with the holders the per-row algorithm gives (a
// gone node and fingers without a node id name none), each then inserted as an owned item whose
// data file holds exactly the rewritten file. A partner finger whose node id is no integer stops
// the refresh before any file is opened.
TEST_F(RefreshTest, FilesHoldThePerRowHoldersAndAreInsertedAsWritten) {
  const std::int64_t a = add_node("10.0.0.1", "46001", "key-a");
  const std::int64_t b = add_node("10.0.0.2", "46002", "key-b");
  const std::int64_t gone = add_node("10.0.0.3", "46003", "key-gone");
  const std::int64_t photos = add_item("photos");
  // The substitution file's item, as an earlier refresh left it: its key is a real AES key, since
  // the refresh writes its next version.
  const std::int64_t photos_sub = add_item("photos_sub");
  db::update("UPDATE data_owned SET key = ? WHERE id = ?", {std::string(64, '5'), photos_sub});
  add_finger(a, photos);
  add_finger(gone, photos);
  add_finger(b, photos_sub);
  add_finger("", photos);
  add_finger(Value(), photos, I{2});
  add_finger(gone, photos_sub);
  add_finger(b, photos);
  add_finger(a, photos);
  db::update("DELETE FROM node WHERE id = ?", {gone});
  {
    const CapturedOutput quiet;
    address_registry::create_address_registry_files("photos");
  }
  const std::string tr = address_registry::get_trans_file_path("photos");
  const std::string sub = address_registry::get_sub_file_path("photos");
  for (const std::string& file : {tr, sub}) {
    add_file_row(file, "address");
    add_file_row(file, "other_tr_sub_address");
  }

  const Entries holders = reference_address_map(photos, false);
  ASSERT_EQ(holders, (Entries{{"own-public-key", "127.0.0.1", "46000"},
                              {"key-a", "10.0.0.1", "46001"},
                              {"key-b", "10.0.0.2", "46002"}}));
  Lines printed = insertion_lines("photos_tr");
  const Lines sub_lines = insertion_lines("photos_sub");
  printed.insert(printed.end(), sub_lines.begin(), sub_lines.end());
  EXPECT_EQ(outcome_of([&] { address_registry::refresh_data_addresses(photos); }),
            (Outcome<Returned>{Returned{}, "", printed}));

  EXPECT_EQ(file_rows(tr, "address"), holders);
  EXPECT_EQ(file_rows(tr, "other_tr_sub_address"), reference_address_map(photos_sub, false));
  EXPECT_EQ(file_rows(sub, "address"), holders);
  // The translation file's item, inserted just before, has no fingers: this node alone.
  ASSERT_TRUE(item_id("photos_tr").has_value());
  EXPECT_EQ(file_rows(sub, "other_tr_sub_address"), reference_address_map(item_id("photos_tr"), false));
  EXPECT_EQ(file_rows(sub, "other_tr_sub_address"), (Entries{{"own-public-key", "127.0.0.1", "46000"}}));
  for (const std::string item : {"photos_tr", "photos_sub"}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(decrypted_data_file(item), files::read_whole("trans/" + item + ".atf"));
  }

  add_finger("abc", photos_sub);
  const std::vector<Entries> files_before = {file_rows(tr, "address"), file_rows(tr, "other_tr_sub_address"),
                                             file_rows(sub, "address"), file_rows(sub, "other_tr_sub_address")};
  const std::vector<Row> items_before = db::query_all("SELECT * FROM data_owned ORDER BY id");
  EXPECT_EQ(outcome_of([&] { return reference_address_map(photos_sub, false); }).thrown, "DatabaseError");
  EXPECT_EQ(outcome_of([&] { address_registry::refresh_data_addresses(photos); }),
            (Outcome<Returned>{std::nullopt, "DatabaseError", {}}));
  EXPECT_EQ((std::vector<Entries>{file_rows(tr, "address"), file_rows(tr, "other_tr_sub_address"),
                                  file_rows(sub, "address"), file_rows(sub, "other_tr_sub_address")}),
            files_before);
  EXPECT_EQ(db::query_all("SELECT * FROM data_owned ORDER BY id"), items_before);
}

}  // namespace
}  // namespace velquorra::database_query
