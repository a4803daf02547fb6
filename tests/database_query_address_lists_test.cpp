// The holders of an owned item as text and as a map, address records, and the address list
// text stored per item.
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
using testing::CapturedOutput;

constexpr const char* kOwnKey = "0badc0ffee";
// An entry reads ip:port:key. Address and port are the default settings of a new database, and the
// key is kOwnKey.
constexpr const char* kOwnEntry = "127.0.0.1:46000:0badc0ffee";

class AddressListTest : public testing::NodeFolderTest {
 protected:
  // The database has to exist before the keys are set. The capture keeps lines printed while
  // setting them out of the tests' own captures.
  AddressListTest() {
    create_node_database();
    CapturedOutput quiet;
    set_rsa_hex_keys("private", kOwnKey);
  }

  // The port is taken as text so that a leading zero, as in "046000", survives.
  static std::int64_t add_node(std::string_view ip, std::string_view port, std::string_view pubkey) {
    db::insert("INSERT INTO node (ip, port, pubkey) VALUES (?, ?, ?)",
               {std::string(ip), std::string(port), std::string(pubkey)});
    return last_id("node");
  }

  // The item belongs to this node unless another key is given. File name and key are fillers.
  static std::int64_t add_item(std::string_view name, std::string_view pubkey = kOwnKey) {
    db::insert("INSERT INTO data_owned (name, originalfilename, key, pubkey) VALUES (?, 'f', 'aa', ?)",
               {std::string(name), std::string(pubkey)});
    return last_id("data_owned");
  }

  static std::int64_t add_finger(std::int64_t nodeid, std::int64_t dataid) {
    insert_finger(nodeid, dataid);
    return last_id("finger");
  }

  // Gives the row just inserted, as long as ids grow with each insert. The table name is joined
  // into the query because SQL parameters cannot stand for names. On an empty table MAX is NULL,
  // query_one gives nothing and value() throws.
  static std::int64_t last_id(const std::string& table) {
    return std::get<std::int64_t>(db::query_one("SELECT MAX(id) FROM " + table).value());
  }
};

// --- Holders ---------------------------------------------------------------------------------

TEST_F(AddressListTest, WithoutFingersOnlyThisNodeHoldsTheItem) {
  const std::int64_t lonely = add_item("lonely");
  struct Case {
    const char* what;
    std::optional<std::int64_t> id;
  };
  // An unknown id, 0 and no id at all are not errors: they give the same silent answer as an item
  // without fingers.
  for (const Case& c :
       {Case{"item without fingers", lonely}, Case{"unknown id", 99}, Case{"id 0", 0}, Case{"no id", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    CapturedOutput output;
    EXPECT_EQ(get_address_list(c.id), kOwnEntry);
    EXPECT_EQ(get_address_list_as_dict(c.id), (AddressMap{{kOwnKey, {"127.0.0.1", "46000"}}}));
    // With true as second argument this node's own entry is left out, so nothing remains.
    EXPECT_TRUE(get_address_list_as_dict(c.id, true).empty());
    EXPECT_EQ(output.text(), "");
  }
}

TEST_F(AddressListTest, HoldersFollowTheFingersAndANodeHoldingTwoIsNamedTwiceInTheText) {
  const std::int64_t item = add_item("doc");
  const std::int64_t other_item = add_item("other");
  const std::int64_t a = add_node("10.0.0.1", "046000", "key-a");
  const std::int64_t b = add_node("10.0.0.2", "7000", "key-b");
  // The fingers go in as b, a, b while the nodes were added as a, b. The expected order can thus
  // be told from the order of the node rows. The finger on other_item must not show up.
  add_finger(b, item);
  add_finger(a, other_item);
  add_finger(a, item);
  add_finger(b, item);

  // The own entry leads, then one entry per finger, so b stands there twice. The map below holds a
  // key once and lists it where it was first met.
  EXPECT_EQ(get_address_list(item),
            std::string(kOwnEntry) + ",10.0.0.2:7000:key-b,10.0.0.1:046000:key-a,10.0.0.2:7000:key-b");
  const AddressMap holders = get_address_list_as_dict(item);
  std::vector<std::string> keys;
  for (const auto& [key, entry] : holders) keys.push_back(key);
  // The map keeps the order of insertion: a map sorted by key would put key-a before key-b.
  EXPECT_EQ(keys, (std::vector<std::string>{kOwnKey, "key-b", "key-a"}));
  EXPECT_EQ(*holders.find("key-a"), (AddressEntry{"10.0.0.1", "046000"}));  // a port is the node row's text
  EXPECT_EQ(get_address_list_as_dict(item, true),
            (AddressMap{{"key-b", {"10.0.0.2", "7000"}}, {"key-a", {"10.0.0.1", "046000"}}}));
}

TEST_F(AddressListTest, AKeyMetAgainKeepsItsPlaceAndTakesTheLaterAddress) {
  const std::int64_t item = add_item("doc");
  add_finger(add_node("10.0.0.1", "1", "key-a"), item);
  add_finger(add_node("10.0.0.2", "2", "key-b"), item);
  add_finger(add_node("10.0.0.3", "3", "key-a"), item);  // a second node row with the same key

  const AddressMap holders = get_address_list_as_dict(item, true);
  ASSERT_EQ(holders.size(), 2u);
  EXPECT_EQ(holders.begin()->first, "key-a");
  EXPECT_EQ(holders.begin()->second, (AddressEntry{"10.0.0.3", "3"}));
}

// Fingers without a node (gone, none, or the empty text) name no holder.
TEST_F(AddressListTest, FingersWhoseNodeIsGoneAreLeftOut) {
  const std::int64_t item = add_item("doc");
  const std::int64_t a = add_node("10.0.0.1", "1", "key-a");
  const std::int64_t gone = add_node("10.0.0.2", "2", "key-gone");
  // A living node after the missing one shows that the walk goes on past the gap.
  const std::int64_t c = add_node("10.0.0.3", "3", "key-c");
  add_finger(a, item);
  add_finger(gone, item);
  add_finger(c, item);
  // Written directly, since add_finger takes a number and could make neither a NULL nor an empty
  // node id.
  db::update("INSERT INTO finger (nodeid, dataid) VALUES (NULL, ?)", {item});
  db::update("INSERT INTO finger (nodeid, dataid) VALUES ('', ?)", {item});
  // The node goes after its finger was made, so the finger is left pointing at an id without a
  // row.
  db::update("DELETE FROM node WHERE id = ?", {gone});

  CapturedOutput output;
  EXPECT_EQ(get_address_list(item), std::string(kOwnEntry) + ",10.0.0.1:1:key-a,10.0.0.3:3:key-c");
  EXPECT_EQ(get_address_list_as_dict(item, true),
            (AddressMap{{"key-a", {"10.0.0.1", "1"}}, {"key-c", {"10.0.0.3", "3"}}}));
  EXPECT_EQ(output.text(), "");
}

TEST_F(AddressListTest, TheOwnEntryTakesTheConfiguredAddress) {
  db::update("UPDATE configuration_string SET value = '192.0.2.7' WHERE name = 'ip'");
  db::update("UPDATE configuration_int SET value = 5 WHERE name = 'port'");
  EXPECT_EQ(get_address_list(std::nullopt), "192.0.2.7:5:0badc0ffee");
  EXPECT_EQ(get_address_list_as_dict(std::nullopt), (AddressMap{{kOwnKey, {"192.0.2.7", "5"}}}));
}

TEST_F(AddressListTest, AMissingSettingLeavesItsFieldEmptyAfterItsWarning) {
  db::update("DELETE FROM configuration_string WHERE name = 'ip'");
  CapturedOutput output;
  // The colon stays even when the address is empty, so port and key keep their positions in the
  // entry.
  EXPECT_EQ(get_address_list(std::nullopt), ":46000:0badc0ffee");
  EXPECT_EQ(output.lines(),
            (std::vector<std::string>{
                "#WARNING, could not find information in config file, uses default value[ None ], entry missing= ip"}));
}

// Rows planted past the checks at entry: one whose ip carries ":" and "," would add holders of its
// own to every list that names it, and so would a key or a port with them. The text leaves such
// rows out; an IPv6 literal stays in, since its entry still reads back from its end. The map keeps
// every field apart, so it keeps them all.
TEST_F(AddressListTest, StoredRowsThatWouldForgeEntriesAreLeftOutOfTheText) {
  const std::int64_t item = add_item("doc");
  add_finger(add_node("1.2.3.4:5:abc,6.6.6.6", "7", "key-forged-ip"), item);
  add_finger(add_node("2001:db8::5", "46001", "key-v6"), item);
  add_finger(add_node("10.0.0.2", "2", "key,9.9.9.9:9:evil"), item);
  add_finger(add_node("10.0.0.3", "3,9.9.9.9:9", "key-forged-port"), item);
  add_finger(add_node("10.0.0.4\n", "4", "key-newline"), item);
  add_finger(add_node("peer.example", "65535", "key-host"), item);

  CapturedOutput output;
  EXPECT_EQ(get_address_list(item), std::string(kOwnEntry) + ",2001:db8::5:46001:key-v6,peer.example:65535:key-host");
  EXPECT_EQ(get_address_list_as_dict(item, true).size(), 6u);
  EXPECT_EQ(output.text(), "");
}

// --- Address records -------------------------------------------------------------------------

TEST_F(AddressListTest, AddressRecordsAreStoredUnlessFilteredAndComeBackAsTheyWentIn) {
  db::update("UPDATE configuration_string SET value = '^10\\.9\\.' WHERE name = 'exclude_ip_list'");
  // A zero byte and 0xff would not survive handling as a C string or as UTF-8 text.
  const Bytes encrypted_bytes{0x00, 0xff, 0x10};
  CapturedOutput output;
  add_address(7, "10.9.0.1", 46001, "key-x", "digest", "excluded");
  // The own address is refused whether the port comes as a number or as text, so both forms have
  // to compare equal to the configured 46000.
  add_address(7, "127.0.0.1", 46000, "key-x", "digest", "own address, integer port");
  add_address(7, "127.0.0.1", "46000", "key-x", "digest", "own address, text port");
  add_address(7, "10.0.0.1", 46000, "key-a", "digest-text", "first");
  // The same record again is stored a second time, which is why "first" is expected twice below.
  add_address(7, "10.0.0.1", 46000, "key-a", "digest-text", "first");
  add_address(8, "10.0.0.2", "7000", "key-b", Bytes{0x01}, encrypted_bytes);
  // Sharing the own ip is not enough to be refused: the port differs, so the record is kept.
  add_address(7, "127.0.0.1", 46001, "key-c", "d", "own ip, other port");
  EXPECT_EQ(output.text(), "");

  EXPECT_EQ(get_encrypted_addresses(7), (std::vector<Value>{"first", "first", "own ip, other port"}));
  EXPECT_EQ(get_encrypted_addresses(8), (std::vector<Value>{encrypted_bytes}));
  EXPECT_EQ(get_encrypted_addresses(9), std::vector<Value>{});
  EXPECT_EQ(db::query_all("SELECT pubkey, ip, port, dataid, digest, typeof(digest) FROM address WHERE dataid = 8"),
            (std::vector<Row>{{"key-b", "10.0.0.2", "7000", std::int64_t{8}, Bytes{0x01}, "blob"}}));
  // Id 1 is the first record that passed the filters, as the refused calls leave no row behind.
  // Its port went in as the integer 46000 and is stored as text.
  EXPECT_EQ(db::query_all("SELECT port, typeof(port) FROM address WHERE id = 1"),
            (std::vector<Row>{{"46000", "text"}}));
}

TEST_F(AddressListTest, AddressRecordsOfWhatIsNoAddressAreRefusedWithAnErrorLine) {
  struct Case {
    std::string ip;
    Port port;
    std::vector<std::string> lines;
  };
  const std::string ip_refusal = "#Error: invalid ip, not an IPv4 or IPv6 address or a host name: ";
  const std::string port_refusal = "#Error: invalid port, not a port number from 1 to 65535: ";
  const Case cases[] = {
      {"1.2.3.4:5:abc,6.6.6.6", 46001, {ip_refusal + "1.2.3.4:5:abc,6.6.6.6"}},
      {"10.0.0.1\x1b[1A", 46001, {ip_refusal + "10.0.0.1\\x1b[1A"}},
      {"10.0.0.1\r\n", 46001, {ip_refusal + "10.0.0.1\\r\\n"}},
      {"10.0.0.1", 0, {port_refusal + "0"}},
      {"10.0.0.1", 65536, {port_refusal + "65536"}},
      {"10.0.0.1", "12a", {port_refusal + "12a"}},
      {"10.0.0.1", "", {port_refusal}},
      {"", "", {ip_refusal, port_refusal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip + " " + c.port.text());
    CapturedOutput output;
    add_address(7, c.ip, c.port, "key-x", "digest", "refused");
    EXPECT_EQ(output.lines(), c.lines);
  }
  EXPECT_EQ(get_encrypted_addresses(7), std::vector<Value>{});

  CapturedOutput output;
  add_address(7, "10.0.0.1", 1, "key-a", "digest", "port 1");
  add_address(7, "10.0.0.1", "65535", "key-a", "digest", "port 65535");
  add_address(7, "2001:db8::1", 46001, "key-a", "digest", "IPv6");
  add_address(7, "peer.example", 46001, "key-a", "digest", "host name");
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(get_encrypted_addresses(7), (std::vector<Value>{"port 1", "port 65535", "IPv6", "host name"}));
}

// --- Stored address list text ----------------------------------------------------------------

class StoredAddressListTest : public AddressListTest {
 protected:
  // Reads the text and its stamp together, so a test sees when one changed without the other. An
  // unknown name makes at(0) throw.
  static Row stored(std::string_view name) {
    return db::query_all("SELECT address_list, address_list_epoc_time FROM data_owned WHERE name = ?",
                         {std::string(name)})
        .at(0);
  }
};

TEST_F(StoredAddressListTest, OnlyANewerStampReplacesTheStoredText) {
  add_item("doc");
  add_item("neighbour");
  db::update("UPDATE data_owned SET address_list = 'kept', address_list_epoc_time = 50 WHERE name = 'neighbour'");

  struct Step {
    std::int64_t stamp;
    const char* line;
    Row after;
  };
  // The steps build on each other. Stamp 1 beats the initial 0, a second 1 is refused because an
  // equal stamp is not newer, 0 is older, and the last one is larger again.
  const std::vector<Step> steps = {
      {1, "Update address list for name: doc", {"list-1", std::int64_t{1}}},
      {1, "Abort insert, data is stale (too old)", {"list-1", std::int64_t{1}}},
      {0, "Abort insert, data is stale (too old)", {"list-1", std::int64_t{1}}},
      {1700000000, "Update address list for name: doc", {"list-1700000000", std::int64_t{1700000000}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.stamp);
    CapturedOutput output;
    // The text carries the stamp, so the stored row shows which step wrote it.
    try_update_address_list("doc", kOwnKey, "list-" + std::to_string(step.stamp), step.stamp);
    EXPECT_EQ(output.lines(), std::vector<std::string>{step.line});
    EXPECT_EQ(stored("doc"), step.after);
  }
  // The neighbour has the same owner, so an update that matched on the owner alone would have
  // changed it.
  EXPECT_EQ(stored("neighbour"), (Row{"kept", std::int64_t{50}}));
}

// A name stored past the checks is shown with its control characters escaped.
TEST_F(StoredAddressListTest, TheNameInTheLineIsEscaped) {
  const std::string name = "doc\x1b[2J\r\nUpdate address list for name: other";
  add_item(name);
  CapturedOutput output;
  try_update_address_list(name, kOwnKey, "list", 5);
  EXPECT_EQ(output.lines(), std::vector<std::string>{
                                "Update address list for name: doc\\x1b[2J\\r\\nUpdate address list for name: other"});
  EXPECT_EQ(stored(name), (Row{"list", std::int64_t{5}}));
}

TEST_F(StoredAddressListTest, ANewItemHasNoTextAndStampZero) {
  add_item("doc");
  // Stamp 0 is what lets a first list with stamp 1 count as newer.
  EXPECT_EQ(stored("doc"), (Row{std::monostate{}, std::int64_t{0}}));
}

TEST_F(StoredAddressListTest, AnItemOfAnotherNameOrOwnerIsNotTouched) {
  add_item("doc");
  CapturedOutput output;
  // First the name fits but not the owner, then the reverse. Both calls stay silent, unlike a
  // stale stamp, which prints a line.
  try_update_address_list("doc", "someone-else", "list", 5);
  try_update_address_list("missing", kOwnKey, "list", 5);
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(stored("doc"), (Row{std::monostate{}, std::int64_t{0}}));
}

}  // namespace
}  // namespace velquorra::database_query
