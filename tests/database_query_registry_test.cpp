#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/error.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

constexpr std::string_view kOwnKey = "0123456789abcdef0123456789abcdef-own";

// A node database with this node's key pair and its default settings (ip 127.0.0.1, port 46000,
// exclusion pattern "nothing").
class RegistryTest : public testing::NodeFolderTest {
 protected:
  RegistryTest() {
    // The database has to exist before the key pair can be stored in it.
    create_node_database();
    // Takes whatever storing the keys prints; it ends with the constructor, so a test body starts
    // without this capture.
    const CapturedOutput quiet;
    set_rsa_hex_keys("own private", kOwnKey);
  }

  // COUNT(*) yields one integer row even for an empty table, so the dereference and the std::get
  // hold without a check.
  static std::int64_t node_count() { return std::get<std::int64_t>(*db::query_one("SELECT COUNT(*) FROM node")); }

  static void add_exclusion(std::string_view pattern) {
    // Adds one more row under the same name. Patterns accumulate beside the default "nothing"
    // instead of replacing it.
    db::insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', ?)", {std::string(pattern)});
  }

  // Registers a node as-is, bypassing admission, and returns its id.
  static std::int64_t add_node_row(std::string_view ip, std::string_view port, std::string_view key) {
    // Columns left out here take the defaults of the table, such as zero counters and an unknown
    // own address.
    db::insert("INSERT INTO node (ip, port, pubkey) VALUES (?, ?, ?)",
               {std::string(ip), std::string(port), std::string(key)});
    return get_nodeid(key);
  }

  static Row node_row(std::int64_t id) {
    // The tests index this row by position: 3 is the remark, 4 the tries, 5 the fails, 6 the last
    // connection, 7 and 8 our address as the node sees it. An id without a row makes at(0) throw,
    // which fails the test.
    return db::query_all(
               "SELECT ip, port, pubkey, rem, connection_tries, connection_fails, last_connection_unixtime, our_ip, "
               "our_port FROM node WHERE id = ?",
               {id})
        .at(0);
  }
};

TEST_F(RegistryTest, AdmitsANewPeerWithOneLineAndDefaultRecords) {
  CapturedOutput output;
  insert_node("1.2.3.4", 46001, "aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd");
  insert_node("5.6.7.8", "7", "short", "seen in a listing");
  // The line shows at most the last 20 characters of the key: the 40-character key is cut to its c
  // and d blocks, while "short" appears whole.
  EXPECT_EQ(output.lines(), (Lines{"Got new node, insert it: INSERT new node:  1.2.3.4 46001 ccccccccccdddddddddd",
                                   "Got new node, insert it: INSERT new node:  5.6.7.8 7 short"}));

  const std::int64_t first = get_nodeid("aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd");
  // An unknown key gives id 0, so this stops the test before node_row would throw on a missing
  // row.
  ASSERT_NE(first, 0);
  // The port went in as the integer 46001 and is stored as text. The last connection is the
  // integer 0 until a first success replaces it with a time in text form.
  EXPECT_EQ(node_row(first), (Row{"1.2.3.4", "46001", "aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd", "UNKNOWN PROVENANCE",
                                  std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, "unknown", "unknown"}));
  EXPECT_EQ(node_row(get_nodeid("short"))[3], Value("seen in a listing"));
}

TEST_F(RegistryTest, RefusesSilentlyAndLeavesRegisteredPeersAlone) {
  // The single row present from the start; node_count() must stay 1 through all the refusals
  // below.
  const std::int64_t peer = add_node_row("9.9.9.9", "9", "registered");
  add_exclusion("^10\\.");
  struct Case {
    const char* what;
    std::string ip;
    Port port;
    std::string key;
  };
  // Each case trips one test and passes the others, so a refusal points at that test. The last two
  // give the own port once as an integer and once as text, and both must be recognised.
  const Case kCases[] = {
      {"registered key, new address", "8.8.8.8", 8, "registered"},
      {"own key", "8.8.8.8", 8, std::string(kOwnKey)},
      {"excluded address", "10.1.2.3", 8, "new key 1"},
      {"own address, integer port", "127.0.0.1", 46000, "new key 2"},
      {"own address, text port", "127.0.0.1", "46000", "new key 3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CapturedOutput output;
    insert_node(c.ip, c.port, c.key);
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(node_count(), 1);
  }
  EXPECT_EQ(get_node_data(peer), (NodeData{"9.9.9.9", "9", "registered"}));

  const CapturedOutput quiet;
  // The own address is ip and port together: the same ip on port 46002 is another node and is
  // admitted.
  insert_node("127.0.0.1", 46002, "own ip, other port");
  EXPECT_NE(get_nodeid("own ip, other port"), 0);
}

// The tests run in order and the first that holds ends admission: later tests, and the lines
// they could print, never run.
TEST_F(RegistryTest, AdmissionTestsRunInOrder) {
  // The rows set up here make each stage audible: reading two key pairs prints one warning and
  // reading the broken pattern prints another, so the captured lines show how far admission got.
  add_node_row("9.9.9.9", "9", "registered");
  {
    const CapturedOutput quiet;
    set_rsa_hex_keys("second private", kOwnKey);  // two pairs: reading them warns
  }
  add_exclusion("(");  // reading it warns
  CapturedOutput output;
  insert_node("1.1.1.1", 1, "registered");
  EXPECT_EQ(output.text(), "") << "a registered key ends it before the key pair is read";
  insert_node("1.1.1.1", 1, kOwnKey);
  EXPECT_EQ(output.lines(), Lines{"Warning! You have multiple RSA keypairs in your datbase! Returning newest one..."})
      << "the own key ends it before the exclusion list is read";

  // A fresh capture, so the key pair warning from the previous call is not counted again.
  CapturedOutput later;
  // Passes the registered-key and own-key tests and is refused only as the own address, after both
  // warnings have been printed.
  insert_node("127.0.0.1", 46000, "new key");
  const std::string pair_warning = "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...";
  EXPECT_EQ(later.lines(), (Lines{pair_warning,
                                  "#Warning: exclude_ip_list pattern skipped, not a valid regular "
                                  "expression: ("}))
      << "the exclusion list is read before the own address ends it";
  EXPECT_EQ(get_nodeid("new key"), 0);
}

TEST_F(RegistryTest, ExclusionPatternsAreRegularExpressionsSearchedAnywhere) {
  struct Case {
    std::vector<std::string> extra_patterns;
    std::string ip;
    bool excluded;
  };
  const Case kCases[] = {
      {{}, "10.0.0.1", false},  // the default pattern "nothing" matches no address
      {{"10.0.0.1"}, "10.0.0.1", true},
      {{"10.0.0.1"}, "110.0.0.15", true},
      {{"10.0.0.1"}, "10.0.0.100", true},
      {{"10.0.0.1"}, "10a0b0c1", true},
      {{"10.0.0.1"}, "10.0.1.1", false},
      {{"^10\\.0\\.0\\.1$"}, "10.0.0.100", false},
      {{"^10\\.0\\.0\\.1$"}, "10.0.0.1", true},
      {{"^192\\.168\\.", "^172\\.(1[6-9]|2[0-9]|3[01])\\."}, "172.20.1.1", true},
      {{"^192\\.168\\.", "^172\\.(1[6-9]|2[0-9]|3[01])\\."}, "172.32.1.1", false},
      {{"^192\\.168\\.", "^172\\.(1[6-9]|2[0-9]|3[01])\\."}, "192.168.0.7", true},
      {{"::1$|^fe80:"}, "fe80::1", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.ip << " against " << ::testing::PrintToString(c.extra_patterns));
    // Drops the patterns of the previous case but keeps the default row, so each case is judged
    // against the default plus its own patterns.
    db::update("DELETE FROM configuration_string WHERE name = 'exclude_ip_list' AND value != 'nothing'");
    for (const std::string& pattern : c.extra_patterns) add_exclusion(pattern);
    CapturedOutput output;
    EXPECT_EQ(ip_on_exclude_list(c.ip), c.excluded);
    EXPECT_EQ(output.text(), "");
  }
}

TEST_F(RegistryTest, InvalidPatternIsSkippedWithAWarningNotAVerdict) {
  add_exclusion("10.(0");
  add_exclusion("^192\\.");
  CapturedOutput output;
  EXPECT_FALSE(ip_on_exclude_list("10.0.0.1"));
  EXPECT_TRUE(ip_on_exclude_list("192.0.2.1"));
  db::insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', NULL)");
  EXPECT_FALSE(ip_on_exclude_list("10.0.0.2"));
  const std::string warning = "#Warning: exclude_ip_list pattern skipped, not a valid regular expression: ";
  // The list is read again on each call: one warning from the first call, one from the second
  // although a later pattern matches, and two from the third, where the NULL pattern is shown as
  // None.
  EXPECT_EQ(output.lines(), (Lines{warning + "10.(0", warning + "10.(0", warning + "10.(0", warning + "None"}));
}

// A pattern that backtracks past PCRE2's match limit on a long address fails its search. The
// address comes from a peer, which could pick one that defeats the pattern on purpose: the
// address counts as excluded, after a warning, and the node goes on.
TEST_F(RegistryTest, PatternWhoseSearchFailsExcludesTheAddressWithAWarning) {
  const std::string warning =
      "#Warning: exclude_ip_list pattern could not be searched, address excluded, regular expression search failed: "
      "match limit exceeded: ";
  struct Case {
    const char* pattern;
    std::string address;
  };
  const Case cases[] = {
      {"(a+)+$", std::string(40, 'a') + "b"},
      {"^(\\d|\\d\\d)+$", std::string(60, '1') + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    db::update("DELETE FROM configuration_string WHERE name = 'exclude_ip_list'");
    add_exclusion(c.pattern);
    CapturedOutput output;
    EXPECT_TRUE(ip_on_exclude_list(c.address));
    EXPECT_EQ(output.lines(), Lines{warning + c.pattern});
  }
}

// Admission rests on the same test: a peer whose address defeats a pattern is not registered,
// and its address record is not stored.
TEST_F(RegistryTest, PeerWhoseAddressDefeatsAPatternIsNotAdmitted) {
  add_exclusion("(a+)+$");
  const std::string host = std::string(40, 'a') + "b";
  CapturedOutput output;
  insert_node(host, 46001, "peer-key");
  add_address(1, host, 46001, "peer-key", "digest", "encrypted");
  const std::string warning =
      "#Warning: exclude_ip_list pattern could not be searched, address excluded, regular expression search failed: "
      "match limit exceeded: (a+)+$";
  EXPECT_EQ(output.lines(), (Lines{warning, warning}));
  EXPECT_FALSE(node_exists("peer-key"));
  EXPECT_TRUE(db::query_all("SELECT id FROM address").empty());
}

TEST_F(RegistryTest, OwnAddressComparesPortsAsDecimalText) {
  struct Case {
    std::string ip;
    Port port;
    bool mine;
  };
  // Ports are equal when their text is equal: the integer 46000 becomes "46000" and matches, while
  // "046000" is the same number but different text. The ip is compared exactly too, so a trailing
  // space makes it another address.
  const Case kCases[] = {
      {"127.0.0.1", 46000, true},  {"127.0.0.1", "46000", true}, {"127.0.0.1", "046000", false},
      {"127.0.0.1", 46001, false}, {"127.0.0.2", 46000, false},  {"127.0.0.1 ", 46000, false},
  };
  // The integer pass must come first, because the text setting inserted in the second pass stays
  // in the table.
  for (const bool port_as_text : {false, true}) {
    if (port_as_text) {
      // A text setting wins over the integer one.
      db::insert("INSERT INTO configuration_string (name, value) VALUES ('port', '46000')");
    }
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.ip << ":" << c.port.text() << (port_as_text ? " (text setting)" : ""));
      EXPECT_EQ(is_my_ip_port(c.ip, c.port), c.mine);
    }
  }
}

TEST_F(RegistryTest, RandomPeerIsNeverThisNodeNorTheExcludedKey) {
  // A row carrying this node's own address. It gets a recorded success below, so only the
  // own-address test can keep it out of the draw.
  const std::int64_t self = add_node_row("127.0.0.1", "46000", "self listed");
  const std::int64_t other_port = add_node_row("127.0.0.1", "46001", "same ip");
  const std::int64_t far = add_node_row("2.2.2.2", "46000", "far");
  const std::int64_t never_contacted = add_node_row("3.3.3.3", "1", "quiet");

  EXPECT_EQ(get_random_node_id(), std::nullopt) << "no node has a recorded success yet";
  // The node "quiet" is left out, so it qualifies only when unvalidated nodes are allowed.
  for (const std::int64_t id : {self, other_port, far}) update_node_quality(id, true);

  struct Case {
    bool only_validated;
    std::optional<std::string> excluded_key;
    std::set<std::int64_t> allowed;
  };
  const Case kCases[] = {
      {true, std::nullopt, {other_port, far}},
      {true, "far", {other_port}},
      {false, std::nullopt, {other_port, far, never_contacted}},
      {false, "quiet", {other_port, far}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "validated only " << c.only_validated << ", excluding "
                                      << c.excluded_key.value_or("nothing"));
    std::set<std::int64_t> seen;
    // Repeated draws make a forbidden node show up. In the first case an even draw from three
    // nodes would miss the forbidden one 40 times with probability (2/3)^40, less than one in ten
    // million.
    for (int draw = 0; draw < 40; ++draw) {
      const auto id = get_random_node_id(c.only_validated, c.excluded_key);
      ASSERT_TRUE(id.has_value());
      seen.insert(*id);
    }
    // Checks for a subset, so an allowed node that happened not to be drawn is no failure.
    // std::includes needs sorted ranges, which std::set provides.
    EXPECT_TRUE(std::includes(c.allowed.begin(), c.allowed.end(), seen.begin(), seen.end()))
        << ::testing::PrintToString(seen);
  }
  // With this node and "same ip" ruled out a single validated node is left, so one draw has a
  // certain answer.
  EXPECT_EQ(get_random_node_id(true, "same ip"), std::optional<std::int64_t>(far));
}

TEST_F(RegistryTest, LookupsOfUnknownNodesGiveTheirOwnNothing) {
  const std::int64_t id = add_node_row("4.4.4.4", "44", "known");
  EXPECT_EQ(get_nodeid("unknown"), 0);
  EXPECT_EQ(get_nodeid_from_rsapubkey("unknown"), 0);
  EXPECT_FALSE(node_exists("unknown"));
  // The table holds one row, so id + 1 names no node.
  EXPECT_EQ(get_node_data(id + 1), std::nullopt);

  EXPECT_EQ(get_nodeid_from_rsapubkey("known"), id);
  EXPECT_TRUE(node_exists("known"));
  EXPECT_EQ(get_node_data(id), (NodeData{"4.4.4.4", "44", "known"}));
}

TEST_F(RegistryTest, AddressRecordsChangeOnlyTheirOwnColumns) {
  const std::int64_t id = add_node_row("4.4.4.4", "44", "peer");
  // Before any report the stored own address is "unknown", which equals no real address.
  EXPECT_FALSE(is_nodes_our_address_correct(id, "127.0.0.1", 46000));

  CapturedOutput output;
  update_our_address_for_node(id, "203.0.113.5", "46000");
  EXPECT_EQ(output.lines(), Lines{"nodeid, ourip ourport " + std::to_string(id) + " 203.0.113.5 46000"});
  EXPECT_TRUE(is_nodes_our_address_correct(id, "203.0.113.5", 46000));
  EXPECT_TRUE(is_nodes_our_address_correct(id, "203.0.113.5", "46000"));
  EXPECT_FALSE(is_nodes_our_address_correct(id, "203.0.113.5", 46001));
  EXPECT_FALSE(is_nodes_our_address_correct(id + 1, "203.0.113.5", 46000));

  update_node_address(id, "5.5.5.5", 55);
  // The new address leaves the key alone, and the next check shows that the address the node
  // reported for us is untouched too.
  EXPECT_EQ(get_node_data(id), (NodeData{"5.5.5.5", "55", "peer"}));
  EXPECT_EQ(node_row(id)[7], Value("203.0.113.5"));

  update_node_address(id + 1, "6.6.6.6", 66);  // no such node: nothing changes
  update_node_quality(id + 1, true);
  // Updating an absent id must not create a row for it.
  EXPECT_EQ(node_count(), 1);
}

// --- Addresses from outside ------------------------------------------------------------------

std::string ip_refusal(std::string_view field, std::string_view shown) {
  return "#Error: invalid " + std::string(field) +
         ", not an IPv4 or IPv6 address or a host name: " + std::string(shown);
}

std::string port_refusal(std::string_view field, std::string_view shown) {
  return "#Error: invalid " + std::string(field) + ", not a port number from 1 to 65535: " + std::string(shown);
}

// A host name of `length` characters: labels of 63 letters, the last one of what is left.
std::string host_name_of(std::size_t length) {
  std::string name;
  while (length - name.size() > 64) name += std::string(63, 'a') + '.';
  return name + std::string(length - name.size(), 'b');
}

// An address that is not one: the ip or port given, and how the refusal shows them.
struct BadAddress {
  std::string ip;
  Port port;
  std::optional<std::string> shown_ip;    // nothing: the ip passes
  std::optional<std::string> shown_port;  // nothing: the port passes
};

std::vector<BadAddress> bad_addresses() {
  return {
      {"1.2.3.4:5:abc,6.6.6.6", 46001, "1.2.3.4:5:abc,6.6.6.6", std::nullopt},
      {"1.2.3.4\x1b[2J", 46001, "1.2.3.4\\x1b[2J", std::nullopt},
      {"1.2.3.4\r", 46001, "1.2.3.4\\r", std::nullopt},
      {"peer\n#Error: forged line", 46001, "peer\\n#Error: forged line", std::nullopt},
      {std::string("1.2.3.4\0.evil", 13), 46001, "1.2.3.4\\0.evil", std::nullopt},
      {"", 46001, "", std::nullopt},
      {"1.2.3.256", 46001, "1.2.3.256", std::nullopt},
      {"12345", 46001, "12345", std::nullopt},
      {"-peer.example", 46001, "-peer.example", std::nullopt},
      {"peer-.example", 46001, "peer-.example", std::nullopt},
      {"peer..example", 46001, "peer..example", std::nullopt},
      {"peer.example.", 46001, "peer.example.", std::nullopt},
      {"peer_1.example", 46001, "peer_1.example", std::nullopt},
      {std::string(64, 'a') + ".example", 46001, std::string(64, 'a') + ".example", std::nullopt},
      {host_name_of(254), 46001, host_name_of(254), std::nullopt},
      {"[2001:db8::1]", 46001, "[2001:db8::1]", std::nullopt},
      // Other texts of IPv4 addresses, which would slip past a pattern such as ^127\.
      {"0x7f000001", 46001, "0x7f000001", std::nullopt},
      {"0X7F000001", 46001, "0X7F000001", std::nullopt},
      {"127.0.0.0x1", 46001, "127.0.0.0x1", std::nullopt},
      {"0x7f.0.0.0x1", 46001, "0x7f.0.0.0x1", std::nullopt},
      {"0177.0.0.1", 46001, "0177.0.0.1", std::nullopt},
      {"127.1", 46001, "127.1", std::nullopt},
      {"2130706433", 46001, "2130706433", std::nullopt},
      {"::ffff:127.0.0.1", 46001, "::ffff:127.0.0.1", std::nullopt},
      {"::ffff:7f00:1", 46001, "::ffff:7f00:1", std::nullopt},
      {"::ffff:192.0.2.7", 46001, "::ffff:192.0.2.7", std::nullopt},
      {"1.2.3.4", 0, std::nullopt, "0"},
      {"1.2.3.4", 65536, std::nullopt, "65536"},
      {"1.2.3.4", -1, std::nullopt, "-1"},
      {"1.2.3.4", "12a", std::nullopt, "12a"},
      {"1.2.3.4", "", std::nullopt, ""},
      {"1.2.3.4", "+7", std::nullopt, "+7"},
      {"1.2.3.4", " 7", std::nullopt, " 7"},
      {"1.2.3.4", "0000", std::nullopt, "0000"},
      {"1.2.3.4", "7\n", std::nullopt, "7\\n"},
      {"a,b", "1:2", "a,b", "1:2"},
  };
}

Lines refusals(const BadAddress& address, std::string_view ip_field, std::string_view port_field) {
  Lines lines;
  if (address.shown_ip) lines.push_back(ip_refusal(ip_field, *address.shown_ip));
  if (address.shown_port) lines.push_back(port_refusal(port_field, *address.shown_port));
  return lines;
}

TEST_F(RegistryTest, PeersAreAdmittedOnlyWithAnAddressLiteralOrHostNameAndAPortFrom1To65535) {
  for (const BadAddress& address : bad_addresses()) {
    SCOPED_TRACE(address.ip + " " + address.port.text());
    CapturedOutput output;
    insert_node(address.ip, address.port, "new-peer");
    EXPECT_EQ(output.lines(), refusals(address, "ip", "port"));
    EXPECT_EQ(node_count(), 0);
  }

  // The literals, host names and ports that pass, at the edges of what passes.
  struct Case {
    std::string ip;
    Port port;
  };
  const Case cases[] = {
      {"1.2.3.4", 1},
      {"1.2.3.4", 65535},
      {"1.2.3.4", "065535"},
      {"2001:db8::1", "46001"},
      {"0.0.0.0", 46001},
      {"255.255.255.255", 46001},
      {"::1", 46001},
      {"::1.2.3.4", 46001},
      {"localhost", 46001},
      {"node-7.Example.org", 46001},
      {"1a.2b", 46001},
      {"0xbeef.example", 46001},
      {host_name_of(253), 46001},
  };
  int peer = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip + " " + c.port.text());
    const std::string key = "peer-" + std::to_string(++peer);
    CapturedOutput output;
    insert_node(c.ip, c.port, key);
    EXPECT_EQ(output.lines(),
              Lines{"Got new node, insert it: INSERT new node:  " + c.ip + ' ' + c.port.text() + ' ' + key});
    EXPECT_EQ(get_node_data(get_nodeid(key)), (NodeData{c.ip, c.port.text(), key}));
  }

  // The key is not an address and is not checked, but its tail is shown escaped.
  CapturedOutput output;
  insert_node("1.2.3.4", 7, "key\x1b[2J\n");
  EXPECT_EQ(output.lines(), Lines{"Got new node, insert it: INSERT new node:  1.2.3.4 7 key\\x1b[2J\\n"});
}

TEST_F(RegistryTest, AddressUpdatesRefuseWhatIsNoAddressAndChangeNothing) {
  const std::int64_t id = add_node_row("4.4.4.4", "44", "peer");
  const Row before = node_row(id);
  for (const BadAddress& address : bad_addresses()) {
    SCOPED_TRACE(address.ip + " " + address.port.text());
    CapturedOutput output;
    update_node_address(id, address.ip, address.port);
    update_our_address_for_node(id, address.ip, address.port);
    EXPECT_EQ(output.lines(), [&] {
      Lines lines = refusals(address, "ip", "port");
      const Lines ours = refusals(address, "our_ip", "our_port");
      lines.insert(lines.end(), ours.begin(), ours.end());
      return lines;
    }());
    EXPECT_EQ(node_row(id), before);
  }
  CapturedOutput output;
  update_node_address(id, "2001:db8::7", 65535);
  update_our_address_for_node(id, "peer.example", 1);
  EXPECT_EQ(output.lines(), Lines{"nodeid, ourip ourport " + std::to_string(id) + " peer.example 1"});
  EXPECT_EQ(get_node_data(id), (NodeData{"2001:db8::7", "65535", "peer"}));
  EXPECT_TRUE(is_nodes_our_address_correct(id, "peer.example", 1));
}

TEST_F(RegistryTest, ConnectionCountersOnlyGrowAndStampSuccesses) {
  const std::int64_t id = add_node_row("4.4.4.4", "44", "peer");
  update_node_quality(id, true);
  // Brackets the second success between two readings of the database clock, so the stamp can be
  // checked without knowing the exact time.
  const Value before = *db::query_one("SELECT DateTime('now')");
  update_node_quality(id, true);
  const Value stamped = node_row(id)[6];
  const Value after = *db::query_one("SELECT DateTime('now')");
  ASSERT_TRUE(std::holds_alternative<std::string>(stamped));
  // Times of the form YYYY-MM-DD HH:MM:SS sort as text in time order. Both bounds are inclusive
  // because the clock counts whole seconds and all three readings may be equal.
  EXPECT_TRUE(std::get<std::string>(before) <= std::get<std::string>(stamped) &&
              std::get<std::string>(stamped) <= std::get<std::string>(after))
      << "the UTC time of the success";
  EXPECT_TRUE(std::regex_match(std::get<std::string>(stamped), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << std::get<std::string>(stamped);
  update_node_quality(id, false);
  const Row row = node_row(id);
  // Two successes and one failure: a failure raises both counters, a success only the tries.
  EXPECT_EQ(row[4], Value(std::int64_t{3}));
  EXPECT_EQ(row[5], Value(std::int64_t{1}));
  EXPECT_EQ(row[6], stamped) << "a failure leaves the time of the last success";
}

TEST_F(RegistryTest, EveryOperationNeedsTheNodeDatabase) {
  // The fixture has already created the file, so removing it leaves the calls below without a
  // database; the end of the process reaches the test as a ProcessExit exception.
  std::filesystem::remove(database_path());
  const CapturedOutput quiet;
  EXPECT_THROW(static_cast<void>(get_nodeid("k")), ProcessExit);
  EXPECT_THROW(insert_node("1.1.1.1", 1, "k"), ProcessExit);
  EXPECT_THROW(static_cast<void>(ip_on_exclude_list("1.1.1.1")), ProcessExit);
}

}  // namespace
}  // namespace velquorra::database_query
