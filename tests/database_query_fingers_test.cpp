// Finger bookkeeping: which peer holds which version of which owned item.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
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
using Ids = std::vector<std::int64_t>;

// Each test starts from its own database and adds far fewer rows than this, so automatically
// assigned ids stay below 42 and it matches nothing unless a test stores it on purpose.
constexpr std::int64_t kMissingId = 42;

// GoogleTest builds a new fixture object for each test, so the constructor gives every test its
// own node database. The helpers write rows straight through the connection layer, except
// add_finger, which goes through the insert_finger under test. Expected ids are read back with
// plain SQL instead of the lookups being tested.
class FingerTest : public testing::NodeFolderTest {
 protected:
  FingerTest() { create_node_database(); }

  // The id is found again by pubkey, so each pubkey has to be unique within a test. The ip and
  // port are the same for all nodes and play no part in the lookup.
  static std::int64_t add_node(std::string_view pubkey) {
    db::insert("INSERT INTO node (ip, port, pubkey) VALUES ('10.1.2.3', '46000', ?)", {std::string(pubkey)});
    return integer("SELECT id FROM node WHERE pubkey = ?", {std::string(pubkey)});
  }

  // `version` is the item's own version, kept apart from the version each finger records. The
  // default 1 equals what a new finger gets, so a plain item with a plain finger is up to date.
  // The name must be unique within a test, because the id is read back by name.
  static std::int64_t add_item(std::string_view name, std::int64_t version = 1) {
    db::insert(
        "INSERT INTO data_owned (name, originalfilename, key, pubkey, data_version) VALUES (?, 'f', 'aa', 'k', ?)",
        {std::string(name), version});
    return integer("SELECT id FROM data_owned WHERE name = ?", {std::string(name)});
  }

  // insert_finger, and the new finger's id.
  static std::int64_t add_finger(std::int64_t nodeid, std::int64_t dataid) {
    insert_finger(nodeid, dataid);
    // A new row gets an id above the existing ones and nothing else writes in between, so the
    // maximum is the row just inserted.
    return integer("SELECT MAX(id) FROM finger");
  }

  // insert_finger takes no version, so tests that need another one change the row afterwards. The
  // parameters follow the order of the placeholders, which is the reverse of this function's
  // arguments.
  static void set_finger_version(std::int64_t finger_id, std::int64_t version) {
    db::update("UPDATE finger SET data_version = ? WHERE id = ?", {version, finger_id});
  }

  // A query without a row makes value() throw, and a result that is not an integer makes std::get
  // throw, so a broken setup fails the test at once instead of carrying on with a made-up id.
  static std::int64_t integer(std::string_view query, const Params& params = {}) {
    return std::get<std::int64_t>(db::query_one(query, params).value());
  }

  // Whole rows in a fixed order, so comparing two snapshots reveals an added, removed or changed
  // finger in any column.
  static std::vector<Row> finger_table() { return db::query_all("SELECT * FROM finger ORDER BY id"); }
};

// --- A finger's life -------------------------------------------------------------------------

TEST_F(FingerTest, ANewFingerHoldsVersionOneOfItsItem) {
  // The second node and second item let the lookups be asked for pairs that differ from the finger
  // in just one half.
  const std::int64_t node = add_node("peer-a");
  const std::int64_t other_node = add_node("peer-b");
  const std::int64_t item = add_item("doc");
  const std::int64_t other_item = add_item("other");

  CapturedOutput output;
  const std::int64_t finger = add_finger(node, item);
  EXPECT_EQ(get_finger_version(finger), std::optional<std::int64_t>(1));
  EXPECT_EQ(get_highest_version(item), 1);
  EXPECT_EQ(get_number_of_fingers(item), 1);
  // The argument orders differ: get_finger takes the item first, while insert_finger and
  // get_finger_id take the node first. Both ids are plain integers, so the compiler does not
  // notice a swap.
  EXPECT_EQ(get_finger(item, node), finger);
  EXPECT_EQ(get_finger(item, other_node), 0);
  EXPECT_EQ(get_finger(other_item, node), 0);
  EXPECT_EQ(get_finger_data(finger), (FingerData{node, item}));
  EXPECT_EQ(get_node_from_finger(finger), node);
  EXPECT_EQ(get_fingers_node_id(finger), std::optional<std::int64_t>(node));
  EXPECT_EQ(get_all_fingers(item), Ids{finger});
  EXPECT_EQ(get_all_data_node_shares(node), Ids{item});
  EXPECT_EQ(get_all_data_node_shares(other_node), Ids{});
  EXPECT_EQ(output.text(), "");

  const Row counters = db::query_all(
                           "SELECT connection_tries, connection_fails, data_integrity_tries, "
                           "data_integrity_fails, last_connection_unixtime FROM finger WHERE id = ?",
                           {finger})
                           .at(0);
  // With parentheses this is a row of five zeros; braces would list two elements instead. The
  // connection time also starts as the integer 0 and turns into text only after a success.
  EXPECT_EQ(counters, (Row(5, Value(std::int64_t{0}))));
}

TEST_F(FingerTest, AFingerIdLooksUpAsARowOfOneValue) {
  const std::int64_t node = add_node("peer-a");
  const std::int64_t item = add_item("doc");
  // Another node's finger goes in first, so the finger looked up has id 2 while its node and item
  // both have id 1. Returning the wrong column would therefore show.
  add_finger(add_node("peer-b"), item);
  const std::int64_t finger = add_finger(node, item);

  const std::optional<Row> row = get_finger_id(node, item);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, Row{Value(finger)});
  EXPECT_EQ(get_finger_id(node, kMissingId), std::nullopt);
}

TEST_F(FingerTest, InsertionChecksNeitherNodeNorItem) {
  const std::int64_t finger = add_finger(kMissingId, kMissingId + 1);
  EXPECT_EQ(get_finger_data(finger), (FingerData{kMissingId, kMissingId + 1}));
  EXPECT_EQ(get_finger_version(finger), std::optional<std::int64_t>(1));
  // get_finger depends on the node table, so it gives 0 here although the finger row exists. The
  // lookups above read the finger row alone.
  EXPECT_EQ(get_finger(kMissingId + 1, kMissingId), 0) << "the node is not registered";
}

TEST_F(FingerTest, DuplicateFingersAreCountedAndListedEachTime) {
  const std::int64_t node = add_node("peer-a");
  const std::int64_t item = add_item("doc");
  const std::int64_t other_item = add_item("other");
  const std::int64_t first = add_finger(node, item);
  // Placed between the duplicates so that the share list shows its order: by finger id it is item,
  // other item, item, whereas grouping by item would put the two equal entries together.
  const std::int64_t between = add_finger(node, other_item);
  const std::int64_t second = add_finger(node, item);

  EXPECT_EQ(get_number_of_fingers(item), 2);
  EXPECT_EQ(get_all_fingers(item), (Ids{first, second}));
  EXPECT_EQ(get_all_data_node_shares(node), (Ids{item, other_item, item})) << "one entry per finger, by finger id";
  EXPECT_EQ(get_finger_id(node, item), std::optional<Row>(Row{Value(first)})) << "the lower id";
  // Unlike get_finger_id, get_finger is not held to a particular one of several duplicates, so the
  // test accepts both and callers cannot count on the lower id.
  const std::int64_t either = get_finger(item, node);
  EXPECT_TRUE(either == first || either == second) << either;
  EXPECT_EQ(get_finger(other_item, node), between);
}

TEST_F(FingerTest, AFingerWhoseNodeIsGoneStillNamesItsNode) {
  const std::int64_t node = add_node("peer-a");
  const std::int64_t item = add_item("doc");
  const std::int64_t finger = add_finger(node, item);
  db::update("DELETE FROM node WHERE id = ?", {node});

  // A result of 0 from get_finger does not prove that no finger exists: the row is still there,
  // and the lookups below still find it by finger id or item id.
  EXPECT_EQ(get_finger(item, node), 0);
  EXPECT_EQ(get_finger_data(finger), (FingerData{node, item}));
  EXPECT_EQ(get_node_from_finger(finger), node);
  EXPECT_EQ(get_fingers_node_id(finger), std::optional<std::int64_t>(node));
  EXPECT_EQ(get_all_fingers(item), Ids{finger});
}

TEST_F(FingerTest, AFingerWithoutNodeIdGivesZeroOrNoValue) {
  const std::int64_t item = add_item("doc");
  // A null and a text, two stored node ids that are not integers. The lookups turn both into "no
  // node": 0 where the result is a plain integer, no value where it is optional.
  for (const Value& empty : {Value(), Value("")}) {
    SCOPED_TRACE(to_text(empty));
    // Written directly because insert_finger accepts only an integer node id. The version is left
    // to the column's default, which the stale check at the end of this test needs to be an
    // integer below 2.
    db::insert("INSERT INTO finger (nodeid, dataid) VALUES (?, ?)", {empty, item});
    const std::int64_t finger = integer("SELECT MAX(id) FROM finger");
    EXPECT_EQ(get_node_from_finger(finger), 0);
    EXPECT_EQ(get_fingers_node_id(finger), std::nullopt);
    const std::optional<FingerData> data = get_finger_data(finger);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->nodeid, 0) << "no node";
    EXPECT_EQ(data->dataid, item);
  }
  // Both fingers are behind an item at version 2, and are listed with node id 0.
  db::update("UPDATE data_owned SET data_version = 2 WHERE id = ?", {item});
  const std::vector<StaleFinger> stale = get_stale_data_fingers();
  // ASSERT rather than EXPECT, because the loop below would pass without checking anything if the
  // list were empty.
  ASSERT_EQ(stale.size(), 2u);
  for (const StaleFinger& finger : stale) EXPECT_EQ(finger.node_id, 0);
}

// Each lookup's own "not found", silently: on an empty database and beside other fingers.
TEST_F(FingerTest, EachLookupGivesItsOwnNotFoundResult) {
  // Plain integer results use 0 for "not found", optional results have no value and lists are
  // empty. get_node_from_finger and get_fingers_node_id answer the same question but differ in
  // exactly this way.
  struct Case {
    const char* lookup;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"get_node_from_finger", [] { EXPECT_EQ(get_node_from_finger(kMissingId), 0); }},
      {"get_fingers_node_id", [] { EXPECT_EQ(get_fingers_node_id(kMissingId), std::nullopt); }},
      {"get_finger_version", [] { EXPECT_EQ(get_finger_version(kMissingId), std::nullopt); }},
      {"get_finger_data", [] { EXPECT_EQ(get_finger_data(kMissingId), std::nullopt); }},
      {"get_finger_id", [] { EXPECT_EQ(get_finger_id(kMissingId, kMissingId), std::nullopt); }},
      {"get_finger", [] { EXPECT_EQ(get_finger(kMissingId, kMissingId), 0); }},
      {"get_all_fingers", [] { EXPECT_EQ(get_all_fingers(kMissingId), Ids{}); }},
      {"get_all_data_node_shares", [] { EXPECT_EQ(get_all_data_node_shares(kMissingId), Ids{}); }},
      {"get_fingers_by_version", [] { EXPECT_EQ(get_fingers_by_version(kMissingId, 1), Ids{}); }},
      {"get_highest_version", [] { EXPECT_EQ(get_highest_version(kMissingId), 0); }},
      {"get_number_of_fingers", [] { EXPECT_EQ(get_number_of_fingers(kMissingId), 0); }},
      {"get_stale_data_fingers", [] { EXPECT_EQ(get_stale_data_fingers(), std::vector<StaleFinger>{}); }},
  };
  // The empty round has to run first, since both rounds share one database and the second fills
  // it. The seeded finger and its item are both at version 1, so the list of stale fingers is
  // still expected to be empty.
  for (const bool seeded : {false, true}) {
    if (seeded) add_finger(add_node("peer-a"), add_item("doc"));
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.lookup << (seeded ? ", other fingers present" : ", empty database"));
      CapturedOutput output;
      c.check();
      EXPECT_EQ(output.text(), "");
    }
  }
}

TEST_F(FingerTest, AnItemWithoutFingersHasVersionZeroAndNoCount) {
  // The item's own version 3 must not show up in the results: the highest version is taken from
  // the fingers, and there are none.
  const std::int64_t item = add_item("lonely", 3);
  add_finger(add_node("peer-a"), add_item("other"));
  EXPECT_EQ(get_highest_version(item), 0);
  EXPECT_EQ(get_number_of_fingers(item), 0);
  EXPECT_EQ(get_all_fingers(item), Ids{});
  EXPECT_EQ(get_fingers_by_version(item, 1), Ids{});
}

TEST_F(FingerTest, ListsForNoIdNeedNoDatabase) {
  // With the file gone, an empty list and no output show that id 0 and a missing id are answered
  // before the database is touched.
  std::filesystem::remove(database_path());
  CapturedOutput output;
  EXPECT_EQ(get_all_fingers(0), Ids{});
  EXPECT_EQ(get_all_fingers(std::nullopt), Ids{});
  EXPECT_EQ(get_all_data_node_shares(0), Ids{});
  EXPECT_EQ(get_all_data_node_shares(std::nullopt), Ids{});
  EXPECT_EQ(output.text(), "");

  // Any other id goes to the node database, whose absence ends the process.
  for (const bool by_item : {true, false}) {
    SCOPED_TRACE(by_item ? "get_all_fingers(1)" : "get_all_data_node_shares(1)");
    // Under test the end of the process arrives as a ProcessExit exception, so its status can be
    // checked and the loop goes on to the second function. A call that returns normally reaches
    // ADD_FAILURE.
    try {
      static_cast<void>(by_item ? get_all_fingers(1) : get_all_data_node_shares(1));
      ADD_FAILURE() << "the process should have ended";
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.status, -2);
    }
  }
}

TEST_F(FingerTest, RandomFingerIsAnExistingOneOrNoValue) {
  EXPECT_EQ(get_random_finger_id(), std::nullopt);
  const std::int64_t node = add_node("peer-a");
  // The third finger names neither an existing node nor an existing item, and it is still an
  // allowed pick.
  const std::set<std::int64_t> fingers = {add_finger(node, add_item("a")), add_finger(node, add_item("b")),
                                          add_finger(kMissingId, kMissingId)};
  // Each draw is only checked for membership, not for how often a finger comes up, so the test
  // cannot fail by chance.
  for (int draw = 0; draw < 25; ++draw) {
    const auto pick = get_random_finger_id();
    ASSERT_TRUE(pick.has_value());
    EXPECT_TRUE(fingers.contains(*pick)) << *pick;
  }
  db::update("DELETE FROM finger");
  EXPECT_EQ(get_random_finger_id(), std::nullopt);
}

// --- Versions and counts ---------------------------------------------------------------------

TEST_F(FingerTest, OnlyFingersAtTheHighestHeldVersionAreCounted) {
  const std::int64_t node = add_node("peer-a");
  const std::int64_t item = add_item("doc", 3);  // no finger holds the item's own version yet
  const std::int64_t at_one = add_finger(node, item);
  const std::int64_t at_two = add_finger(node, item);
  const std::int64_t also_at_one = add_finger(add_node("peer-b"), item);
  set_finger_version(at_two, 2);
  set_finger_version(add_finger(node, add_item("other")), 7);  // another item's finger

  // The item's fingers hold versions 1, 2 and 1, so the highest is 2 and one finger is counted.
  // Neither the item's own version 3 nor the other item's finger at 7 may raise it.
  EXPECT_EQ(get_highest_version(item), 2);
  EXPECT_EQ(get_number_of_fingers(item), 1);
  EXPECT_EQ(get_fingers_by_version(item, 1), (Ids{at_one, also_at_one}));
  EXPECT_EQ(get_fingers_by_version(item, 2), Ids{at_two});
  EXPECT_EQ(get_fingers_by_version(item, 3), Ids{});

  // Now the versions are 1, 2 and 2: the highest stays 2 and the count rises to two.
  set_finger_version(also_at_one, 2);
  EXPECT_EQ(get_number_of_fingers(item), 2);
}

// The per-row algorithm: the item's fingers one by one, each version read on its own, those
// without an integer version passed over, the highest from 0; then the fingers at it counted.
struct ReferenceCount {
  // Starting at 0 means that an item without fingers, or with negative versions only, ends with a
  // highest version of 0 and not with a negative one.
  std::int64_t highest = 0;
  std::int64_t fingers = 0;
};

ReferenceCount reference_count(std::int64_t data_id) {
  ReferenceCount result;
  // For id 0 the loop is skipped but the count below still runs. With fingers at versions 0, 0 and
  // 5 filed under id 0, the highest stays 0 and the count is 2.
  if (data_id != 0) {
    for (const std::int64_t finger : get_all_fingers(data_id)) {
      const std::optional<Value> version = db::query_one("SELECT data_version FROM finger WHERE id = ?", {finger});
      // The pointer is null both when the row is missing and when the version is not an integer,
      // so one test passes over both.
      if (const auto* number = version ? std::get_if<std::int64_t>(&*version) : nullptr) {
        result.highest = std::max(result.highest, *number);
      }
    }
  }
  // COUNT(*) gives a row even when nothing matches, so the result can be dereferenced without a
  // check.
  result.fingers = std::get<std::int64_t>(
      *db::query_one("SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = ?", {data_id, result.highest}));
  return result;
}

// The highest version and the count come from one grouped scan; on versions of every kind they
// equal what the per-row algorithm gives.
TEST_F(FingerTest, HighestVersionAndCountEqualThePerRowAlgorithm) {
  const std::int64_t node = add_node("peer-a");
  struct Item {
    const char* name;
    std::vector<Value> versions;  // one finger per value
  };
  // Versions 1, 3, 3, 2 give highest 3 and count 2. Versions -4 and 0 give highest 0 and count 1.
  // A lone -1 gives highest 0 and count 0, because no finger is at version 0.
  const Item kItems[] = {
      {"several versions", {std::int64_t{1}, std::int64_t{3}, std::int64_t{3}, std::int64_t{2}}},
      {"null and text", {Value(), Value("abc"), std::int64_t{2}, Value("2"), Value("")}},
      {"reals", {2.5, 2.0, std::int64_t{1}}},
      {"only version 0", {std::int64_t{0}, std::int64_t{0}}},
      {"negative and 0", {std::int64_t{-4}, std::int64_t{0}}},
      {"only negative", {std::int64_t{-1}}},
      {"only unreadable", {Value(), Value("x")}},
      {"no fingers", {}},
  };
  std::vector<std::int64_t> ids = {0, kMissingId};
  for (const Item& item : kItems) {
    const std::int64_t id = add_item(item.name);
    ids.push_back(id);
    for (const Value& version : item.versions) {
      // Inserted directly, since the fingers need versions of other types than the integer 1 that
      // insert_finger stores.
      db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)", {node, id, version});
    }
  }
  // Fingers filed under id 0: its highest version is 0 without a look, and those at 0 count.
  for (const std::int64_t version : {0, 0, 5}) {
    db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, 0, ?)", {node, version});
  }
  for (const std::int64_t id : ids) {
    SCOPED_TRACE(id);
    const ReferenceCount expected = reference_count(id);
    EXPECT_EQ(get_highest_version(id), expected.highest);
    EXPECT_EQ(get_number_of_fingers(id), expected.fingers);
  }
}

TEST_F(FingerTest, AFingerWithoutVersionIsPassedOver) {
  const std::int64_t item = add_item("doc");
  add_finger(add_node("peer-a"), item);
  const std::int64_t unversioned = add_finger(add_node("peer-b"), item);
  // The null version must neither disturb the maximum nor be counted: of the two fingers only the
  // one at version 1 remains.
  db::update("UPDATE finger SET data_version = NULL WHERE id = ?", {unversioned});
  EXPECT_EQ(get_highest_version(item), 1);
  EXPECT_EQ(get_number_of_fingers(item), 1);
}

// --- Stale fingers ---------------------------------------------------------------------------

TEST_F(FingerTest, OnlyFingersBelowTheirItemsVersionAreStale) {
  const std::int64_t node = add_node("peer-a");
  const std::int64_t item = add_item("doc", 2);
  const std::int64_t stale = add_finger(node, item);
  set_finger_version(add_finger(node, item), 2);
  set_finger_version(add_finger(node, item), 3);        // ahead of its item: not stale
  add_finger(node, add_item("current"));                // version 1 of a version 1 item
  // Version 0 is the lowest here, yet without an item there is no version to be behind.
  set_finger_version(add_finger(node, kMissingId), 0);  // a finger of no item

  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(::testing::Message() << "call " << call);
    // The fields are finger id, node id, item id, the finger's version and the item's version.
    // Both items fit into one call, so the answer is the same each time, whatever order they are
    // drawn in.
    EXPECT_EQ(get_stale_data_fingers(), (std::vector<StaleFinger>{{stale, node, item, 1, 2}}));
  }
}

// The per-row algorithm for items drawn in `order`: each item's stale fingers by a statement of
// their own, in the order it returns them.
std::vector<StaleFinger> reference_stale_fingers(const std::vector<std::int64_t>& order) {
  std::vector<StaleFinger> stale;
  for (const std::int64_t item : order) {
    // A missing item becomes a null version here, which the integer check on the next line skips
    // just like a stored null or text.
    const Value version = db::query_one("SELECT data_version FROM data_owned WHERE id = ?", {item}).value_or(Value());
    if (!std::holds_alternative<std::int64_t>(version)) continue;
    // In SQL a comparison with null is not true, and SQLite sorts text above every number, so
    // fingers with a null or text version do not pass the `<` and are not reported as stale.
    for (const Row& finger :
         db::query_all("SELECT id, nodeid, dataid, data_version FROM finger WHERE dataid = ? AND data_version < ?",
                       {item, version})) {
      // A null or text node id is reported as 0. Anything else has to be an integer, or std::get
      // throws and the test fails.
      const auto* node = std::get_if<std::string>(&finger[1]);
      stale.push_back({std::get<std::int64_t>(finger[0]),
                       node != nullptr || is_null(finger[1]) ? 0 : std::get<std::int64_t>(finger[1]),
                       std::get<std::int64_t>(finger[2]), std::get<std::int64_t>(finger[3]),
                       std::get<std::int64_t>(version)});
    }
  }
  return stale;
}

// The fingers of the ten drawn items come from one statement; they equal, item by item in the
// order drawn, what a statement per item gives: on versions of every kind, duplicate fingers,
// fingers without a node or whose node is gone, and items without an integer version.
TEST_F(FingerTest, StaleFingersEqualThePerRowAlgorithm) {
  const std::int64_t node = add_node("peer-a");
  const std::int64_t gone = add_node("peer-gone");
  // One row of data_owned with its fingers: a finger is created for each entry of finger_versions,
  // and all of them get the same nodeid.
  struct Item {
    Value version;
    std::vector<Value> finger_versions;
    Value nodeid;
  };
  // Only the first four items have stale fingers: three (versions 1, 2, 1 below 3), one (1 below
  // 2), two (0 and -3 below 2) and two (4 and 4 below 5). The next two have no integer version,
  // the seventh is level with its finger and the last has no fingers.
  const Item kItems[] = {
      {std::int64_t{3}, {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}, std::int64_t{1}}, node},
      {std::int64_t{2}, {Value(), Value("abc"), std::int64_t{1}}, Value("")},
      {std::int64_t{2}, {std::int64_t{0}, std::int64_t{-3}}, Value()},
      {std::int64_t{5}, {std::int64_t{4}, std::int64_t{4}}, gone},
      {Value("text"), {std::int64_t{1}}, node},
      {Value(), {std::int64_t{1}}, node},
      {std::int64_t{1}, {std::int64_t{1}}, node},
      {std::int64_t{2}, {}, node},
  };
  for (std::size_t i = 0; i < std::size(kItems); ++i) {
    // The table starts empty, so the item at index i gets id i + 1. The finger loop below relies
    // on this when it fills in dataid.
    db::insert("INSERT INTO data_owned (name, key, data_version) VALUES (?, 'aa', ?)",
               {"item" + std::to_string(i), kItems[i].version});
  }
  // Fingers interleaved across the items, so the table order is not the items' order.
  for (std::size_t round = 0; round < 5; ++round) {
    // Each round adds at most one finger per item. The first item's five fingers thus get ids 1,
    // 8, 12, 14 and 15, with other items' fingers in between.
    for (std::size_t i = 0; i < std::size(kItems); ++i) {
      if (round >= kItems[i].finger_versions.size()) continue;
      db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)",
                 {kItems[i].nodeid, static_cast<std::int64_t>(i + 1), kItems[i].finger_versions[round]});
    }
  }
  // Deleted only after the fingers are stored, which leaves two fingers pointing at a node that no
  // longer exists. They must still be listed with that node id.
  db::update("DELETE FROM node WHERE id = ?", {gone});

  // Eight items are below the limit of ten per call, so every call covers all of them and only
  // their order may change. Several calls give different orders a chance to occur.
  for (int call = 0; call < 8; ++call) {
    SCOPED_TRACE(call);
    const std::vector<StaleFinger> stale = get_stale_data_fingers();
    // The order of the items with stale fingers, as this call drew them; each comes in one run.
    std::vector<std::int64_t> order;
    for (const StaleFinger& finger : stale) {
      // Consecutive fingers of one item collapse into one entry: data ids 4, 4, 1, 1, 1 give the
      // order 4, 1. An item that came back after another would be entered twice, which the set
      // comparison below detects.
      if (order.empty() || order.back() != finger.data_id) order.push_back(finger.data_id);
    }
    ASSERT_EQ(std::set<std::int64_t>(order.begin(), order.end()).size(), order.size()) << "an item came twice";
    EXPECT_EQ(order.size(), 4u);
    // The drawn order is not known in advance, so it is read from the result and handed to the
    // reference, which then has to match finger by finger.
    EXPECT_EQ(stale, reference_stale_fingers(order));
  }
}

// Item ids that share their lowest bits with one another and with fingers of no item, negative
// ids and the extremes of 64 bits: every drawn item's stale fingers are found, no other finger is.
TEST_F(FingerTest, StaleFingersOfItemsWhoseIdsShareTheirLowestBitsAreEachFound) {
  const std::int64_t node = add_node("peer-a");
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // In their lowest six bits 1 and 65 agree, as do 63, 127, -1 and kMax (all ones), and -64, kMin
  // and 64 (all zeros). Nine items stay below the ten a call examines, so each one must appear in
  // every result.
  const std::int64_t kItemIds[] = {1, 65, 63, 127, -1, -64, kMax, kMin, 64};
  for (const std::int64_t item : kItemIds) {
    // The id is given explicitly, since automatic ids would not produce these values.
    db::insert("INSERT INTO data_owned (id, name, key, data_version) VALUES (?, ?, 'aa', 2)",
               {item, "item" + std::to_string(item)});
    // Each item gets one finger behind version 2 and one level with it, so exactly one finger per
    // item is stale.
    set_finger_version(add_finger(node, item), 1);
    set_finger_version(add_finger(node, item), 2);
  }
  // Behind version 2, but of no item, with the lowest bits of drawn ids.
  const std::int64_t kOtherIds[] = {129, 191, 0, -65, kMax - 64, kMin + 64};
  for (const std::int64_t other : kOtherIds) add_finger(node, other);

  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    const std::vector<StaleFinger> stale = get_stale_data_fingers();
    std::vector<std::int64_t> order;
    // With one stale finger per item the data ids already form the drawn order, so there are no
    // runs to collapse.
    for (const StaleFinger& finger : stale) order.push_back(finger.data_id);
    EXPECT_EQ(std::set<std::int64_t>(order.begin(), order.end()),
              std::set<std::int64_t>(std::begin(kItemIds), std::end(kItemIds)));
    EXPECT_EQ(stale, reference_stale_fingers(order));
  }
}

TEST_F(FingerTest, OneCallExaminesAtMostTenItems) {
  // Twelve items at version 2, each with one finger at version 1.
  const std::int64_t node = add_node("peer-a");
  // Which ten of the twelve items a call returns is not fixed, so every record is looked up by its
  // item and compared with the complete expected one.
  std::map<std::int64_t, StaleFinger> expected;  // by data id
  for (int i = 0; i < 12; ++i) {
    const std::int64_t item = add_item("item" + std::to_string(i), 2);
    expected[item] = StaleFinger{add_finger(node, item), node, item, 1, 2};
  }
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(::testing::Message() << "call " << call);
    const std::vector<StaleFinger> stale = get_stale_data_fingers();
    EXPECT_EQ(stale.size(), 10u);
    std::set<std::int64_t> items;
    for (const StaleFinger& record : stale) {
      ASSERT_TRUE(expected.contains(record.data_id)) << record.data_id;
      EXPECT_EQ(record, expected.at(record.data_id));
      items.insert(record.data_id);
    }
    // Each item has just one stale finger, so ten records must name ten different items; an item
    // drawn twice would make the set smaller.
    EXPECT_EQ(items.size(), stale.size()) << "each item is examined once per call";
  }
}

// --- Counters --------------------------------------------------------------------------------

// The finger's counters and time, read directly.
struct Counters {
  // Kept as Value instead of integers because the last field changes type: it is the integer 0
  // before the first success and a text stamp after it.
  Value connection_tries, connection_fails, data_integrity_tries, data_integrity_fails, last_connection_unixtime;
};

Counters counters_of(std::int64_t finger_id) {
  const Row r = db::query_all(
                    "SELECT connection_tries, connection_fails, data_integrity_tries, data_integrity_fails, "
                    "last_connection_unixtime FROM finger WHERE id = ?",
                    {finger_id})
                    .at(0);
  return Counters{r[0], r[1], r[2], r[3], r[4]};
}

// A time stamp of the form YYYY-MM-DD HH:MM:SS, in UTC, taken just now.
void expect_fresh_utc_stamp(const Value& stamp) {
  const auto* text = std::get_if<std::string>(&stamp);
  // A failing ASSERT leaves only this helper, not the calling test, but it prevents a null pointer
  // from being read below.
  ASSERT_NE(text, nullptr) << to_text(stamp);
  EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << *text;
  // SQLite reads the text as UTC and turns both times into seconds. A stamp in local time one hour
  // away would be off by 3600 seconds, either negative or far above the limit of 120.
  const auto age =
      db::query_one("SELECT CAST(strftime('%s', 'now') AS INTEGER) - CAST(strftime('%s', ?) AS INTEGER)", {*text});
  ASSERT_TRUE(age.has_value());
  const std::int64_t seconds = std::get<std::int64_t>(*age);
  EXPECT_GE(seconds, 0) << *text;
  EXPECT_LE(seconds, 120) << *text << " is not the current UTC time";
}

TEST_F(FingerTest, CountersGrowOnlyForTheNamedFingerAndSuccessStampsTheTime) {
  const Value zero = std::int64_t{0};
  struct Case {
    const char* operation;
    // Records one check of `finger`; `other_node` is the node of the other finger.
    std::function<void(std::int64_t finger, std::int64_t other_node, bool success)> record;
    // Pointers to members choose which pair of counters the operation should change and which pair
    // it must leave alone, so one sequence of checks serves both operations.
    Value Counters::*tries;
    Value Counters::*fails;
    Value Counters::*untouched_tries;
    Value Counters::*untouched_fails;
  };
  const Case cases[] = {
      {"update_finger_quality",
       [](std::int64_t finger, std::int64_t other_node, bool success) {
         // The node passed is deliberately that of the other finger. The finger id alone decides
         // which row changes, as the unchanged row of the other finger shows at the end.
         update_finger_quality(other_node, finger, success);
       },
       &Counters::connection_tries, &Counters::connection_fails, &Counters::data_integrity_tries,
       &Counters::data_integrity_fails},
      {"update_finger_data_integrity_quality",
       [](std::int64_t finger, std::int64_t, bool success) { update_finger_data_integrity_quality(finger, success); },
       &Counters::data_integrity_tries, &Counters::data_integrity_fails, &Counters::connection_tries,
       &Counters::connection_fails},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Both cases run in the same database, and the helpers find their rows by name or pubkey, so
    // the round number keeps these unique.
    ++round;
    const std::int64_t item = add_item("doc" + std::to_string(round));
    const std::int64_t node = add_node("peer-a" + std::to_string(round));
    const std::int64_t other_node = add_node("peer-b" + std::to_string(round));
    const std::int64_t finger = add_finger(node, item);
    const std::int64_t other = add_finger(other_node, item);
    const auto other_before = db::query_all("SELECT * FROM finger WHERE id = ?", {other});

    CapturedOutput output;
    // The sequence is failure, success, failure, success. Tries go 1, 2, 3, 4 because every check
    // counts, while fails go 1, 1, 2, 2.
    c.record(finger, other_node, false);
    Counters now = counters_of(finger);
    EXPECT_EQ(now.*c.tries, Value(std::int64_t{1}));
    EXPECT_EQ(now.*c.fails, Value(std::int64_t{1}));
    EXPECT_EQ(now.last_connection_unixtime, zero) << "a failure stamps nothing";

    c.record(finger, other_node, true);
    now = counters_of(finger);
    EXPECT_EQ(now.*c.tries, Value(std::int64_t{2}));
    EXPECT_EQ(now.*c.fails, Value(std::int64_t{1}));
    expect_fresh_utc_stamp(now.last_connection_unixtime);

    // The earlier success stamped the current time, which a wrongly written new stamp might equal.
    // A date far in the past makes any overwrite visible, and also proves that the next success
    // replaces it.
    db::update("UPDATE finger SET last_connection_unixtime = '2000-01-01 00:00:00' WHERE id = ?", {finger});
    c.record(finger, other_node, false);
    now = counters_of(finger);
    EXPECT_EQ(now.*c.tries, Value(std::int64_t{3}));
    EXPECT_EQ(now.*c.fails, Value(std::int64_t{2}));
    EXPECT_EQ(now.last_connection_unixtime, Value("2000-01-01 00:00:00")) << "a failure keeps the last success";

    c.record(finger, other_node, true);
    now = counters_of(finger);
    EXPECT_EQ(now.*c.tries, Value(std::int64_t{4}));
    EXPECT_EQ(now.*c.fails, Value(std::int64_t{2}));
    expect_fresh_utc_stamp(now.last_connection_unixtime);

    EXPECT_EQ(now.*c.untouched_tries, zero);
    EXPECT_EQ(now.*c.untouched_fails, zero);
    // The whole row is compared, so a change to the other finger's version, node or time would be
    // noticed as well as one to its counters.
    EXPECT_EQ(db::query_all("SELECT * FROM finger WHERE id = ?", {other}), other_before);
    EXPECT_EQ(output.text(), "");
  }
}

TEST_F(FingerTest, CountersOfAMissingFingerChangeNothing) {
  const std::int64_t node = add_node("peer-a");
  add_finger(node, add_item("doc"));
  // A snapshot of the whole table also shows that updating an unknown finger does not create a row
  // for it.
  const auto before = finger_table();
  CapturedOutput output;
  for (const bool success : {true, false}) {
    update_finger_quality(node, kMissingId, success);
    update_finger_data_integrity_quality(kMissingId, success);
  }
  EXPECT_EQ(finger_table(), before);
  EXPECT_EQ(output.text(), "");
}

// --- Deletion --------------------------------------------------------------------------------

TEST_F(FingerTest, DeletingFingersByAnUnknownNameDoesNothingSilently) {
  add_finger(add_node("peer-a"), add_item("doc"));
  const auto before = finger_table();
  CapturedOutput output;
  EXPECT_FALSE(delete_fingers("missing"));
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(finger_table(), before);
}

TEST_F(FingerTest, DeletingFingersOfAnItemWithoutFingersStillReportsIt) {
  // An item in front gives "lonely" id 2, so the number in the message cannot be confused with
  // that of the first row.
  add_item("first");
  const std::int64_t item = add_item("lonely");
  CapturedOutput output;
  // The result tells whether the name was found, not whether anything was deleted: true here
  // without a single finger, false for an unknown name.
  EXPECT_TRUE(delete_fingers("lonely"));
  EXPECT_EQ(output.lines(), Lines{"Delete fingers pointing on owned data id " + std::to_string(item)});
}

TEST_F(FingerTest, DeletingFingersRemovesOnlyThatItemsFingers) {
  const std::int64_t node = add_node("peer-a");
  const std::int64_t item = add_item("doc");
  const std::int64_t other_item = add_item("other");
  add_finger(node, item);
  // The finger to keep sits between the two to be removed, so its survival depends on its item and
  // not on its place in the table.
  const std::int64_t kept = add_finger(node, other_item);
  add_finger(add_node("peer-b"), item);

  CapturedOutput output;
  EXPECT_TRUE(delete_fingers("doc"));
  EXPECT_EQ(output.lines(), Lines{"Delete fingers pointing on owned data id " + std::to_string(item)});
  EXPECT_EQ(get_all_fingers(item), Ids{});
  EXPECT_EQ(get_all_fingers(other_item), Ids{kept});
  EXPECT_EQ(get_link_dataid_by_name("doc"), std::optional<std::int64_t>(item)) << "the item itself stays";
}

TEST_F(FingerTest, FingersOfADeletedItemAreNoLongerFoundByName) {
  const std::int64_t item = add_item("doc");
  const std::int64_t finger = add_finger(add_node("peer-a"), item);
  // Deleting the item leaves its fingers behind, and from then on delete_fingers cannot resolve
  // the name. Fingers can be removed by name only while the item's row still exists.
  ASSERT_TRUE(delete_owned_data("doc"));
  CapturedOutput output;
  EXPECT_FALSE(delete_fingers("doc"));
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(get_all_fingers(item), Ids{finger});
}

TEST_F(FingerTest, DeletingOneFingerLeavesTheOthers) {
  const std::int64_t node = add_node("peer-a");
  const std::int64_t item = add_item("doc");
  const std::int64_t first = add_finger(node, item);
  const std::int64_t second = add_finger(node, item);
  const std::int64_t third = add_finger(node, add_item("other"));

  CapturedOutput output;
  // The first finger has the same node and item, so its survival shows that deletion goes by
  // finger id and not by that pair.
  delete_finger(second);
  EXPECT_EQ(get_all_fingers(item), Ids{first});
  EXPECT_EQ(get_finger_data(second), std::nullopt);
  EXPECT_EQ(get_finger_data(third), (FingerData{node, integer("SELECT id FROM data_owned WHERE name = 'other'")}));

  const auto before = finger_table();
  // An unknown id is ignored: no exception, no output and no other row touched.
  delete_finger(kMissingId);
  EXPECT_EQ(finger_table(), before);
  EXPECT_EQ(output.text(), "");
}

}  // namespace
}  // namespace velquorra::database_query
