// Owned and shared data records, and the storage folders of peers.
#include <gtest/gtest.h>

#include <functional>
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
using OptionalText = std::optional<std::string>;
using TextPair = std::pair<OptionalText, OptionalText>;

// An id that no row has here: the tables start empty and each test adds only a few rows, so
// automatic ids stay far below 42. The expected "#ERROR" line further down spells the number out,
// so the two must change together.
constexpr std::int64_t kMissingId = 42;

// Keeps absent text apart from empty text: no value becomes a default Value, stored as NULL, while
// "" stays an empty string. The tests on items without a key need both forms.
Value text_or_null(const OptionalText& text) { return text ? Value(*text) : Value(); }

// Each test gets a new fixture object, and so creates its own database. The helpers write and read
// rows by plain SQL instead of the functions under test, so a lookup is checked against a row that
// does not depend on the matching setter.
class RecordsTest : public testing::NodeFolderTest {
 protected:
  RecordsTest() { create_node_database(); }

  // An owned item's row as insertion leaves it (other columns at their defaults); its id.
  static std::int64_t add_owned(std::string_view name, const OptionalText& pubkey = "owner-key",
                                const OptionalText& key = "00ff", std::string_view originalfilename = "orig.txt") {
    // Version, nonce and wanted fingers are left out, so the schema fills them in; the tests rely
    // on reading back 1, 0 and 10.
    db::insert("INSERT INTO data_owned (name, originalfilename, key, pubkey) VALUES (?, ?, ?, ?)",
               {std::string(name), std::string(originalfilename), text_or_null(key), text_or_null(pubkey)});
    // The id is looked up again by name, so a test must give its owned items different names, or
    // this may return the id of an earlier row.
    return owned_id(name);
  }

  // Throws when the row is missing or the id is not an integer, so a mistake in a test's setup
  // stops that test instead of feeding it a made-up id.
  static std::int64_t owned_id(std::string_view name) {
    return std::get<std::int64_t>(
        db::query_one("SELECT id FROM data_owned WHERE name = ?", {std::string(name)}).value());
  }

  // The node id is always 1 and needs no node row. The data id may also belong to no item, and the
  // same pair may be added twice; the tests below use both.
  static void add_finger_row(std::int64_t dataid) {
    db::insert("INSERT INTO finger (nodeid, dataid) VALUES (1, ?)", {dataid});
  }

  // Serves any query that gives a single integer, MAX(id) included. MAX over an empty table gives
  // NULL, and then std::get throws.
  static std::int64_t count(std::string_view query, const Params& params = {}) {
    return std::get<std::int64_t>(db::query_one(query, params).value());
  }

  // A table name cannot be bound as an SQL parameter, so it is joined into the text; pass only
  // fixed names. Sorting by the first column lets two snapshots be compared row by row.
  static std::vector<Row> whole_table(const std::string& table) {
    return db::query_all("SELECT * FROM " + table + " ORDER BY 1");
  }
};

// --- Shared data items ----------------------------------------------------------------------

using SharedDataTest = RecordsTest;

TEST_F(SharedDataTest, ANewSharedItemStartsAtVersionOneWithNonceZero) {
  CapturedOutput output;
  insert_data_shared("movie", "peer-a");
  insert_data_shared("movie", "peer-b");  // the same name from another owner is another item
  insert_data_shared("song", "peer-a");

  const std::int64_t movie_a = get_shared_data_id_by_name_and_rsapub("movie", "peer-a");
  const std::int64_t movie_b = get_shared_data_id_by_name_and_rsapub("movie", "peer-b");
  const std::int64_t song_a = get_shared_data_id_by_name_and_rsapub("song", "peer-a");
  EXPECT_GT(movie_a, 0);
  EXPECT_GT(movie_b, 0);
  // Three different ids give a set of size 3. A lookup that ignored the owner would return the
  // same id for both movies, and the size would drop to 2.
  EXPECT_EQ((std::set<std::int64_t>{movie_a, movie_b, song_a}).size(), 3u);

  EXPECT_EQ(get_shared_data_version(movie_b), 1);
  EXPECT_EQ(get_shared_data_name(song_a), OptionalText("song"));
  // LinkData holds name, version and nonce in that order, so a new item reads as version 1 and
  // nonce 0.
  EXPECT_EQ(get_link_data_by_name_and_rsapub("movie", "peer-b"), (LinkData{"movie", 1, 0}));
  EXPECT_EQ(output.text(), "");
}

// Both items share their name, so an update that matched by name instead of id would also change
// the item of peer-b.
TEST_F(SharedDataTest, SettingTheVersionStoresVersionAndNonceOfThatItemOnly) {
  insert_data_shared("movie", "peer-a");
  insert_data_shared("movie", "peer-b");
  const std::int64_t movie_a = get_shared_data_id_by_name_and_rsapub("movie", "peer-a");
  const std::int64_t movie_b = get_shared_data_id_by_name_and_rsapub("movie", "peer-b");

  CapturedOutput output;
  set_shared_data_version(movie_a, 3, 770);
  EXPECT_EQ(get_shared_data_version(movie_a), 3);
  EXPECT_EQ(get_link_data_by_name_and_rsapub("movie", "peer-a"), (LinkData{"movie", 3, 770}));
  EXPECT_EQ(get_link_data_by_name_and_rsapub("movie", "peer-b"), (LinkData{"movie", 1, 0}));
  EXPECT_EQ(get_shared_data_version(movie_b), 1);
  EXPECT_EQ(output.text(), "");
}

TEST_F(SharedDataTest, ASecondItemWithTheSameNameAndOwnerIsADatabaseError) {
  insert_data_shared("movie", "peer-a");
  // Moves the row away from the values of a new item. If the second insertion replaced the row
  // instead of failing, the last check would read 1 and 0 instead of 2 and 5.
  set_shared_data_version(get_shared_data_id_by_name_and_rsapub("movie", "peer-a"), 2, 5);
  // Name and owner are unique only as a pair: the tests above store the same name under two owners
  // without an error.
  EXPECT_THROW(insert_data_shared("movie", "peer-a"), DatabaseError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_shared"), 1);
  EXPECT_EQ(get_link_data_by_name_and_rsapub("movie", "peer-a"), (LinkData{"movie", 2, 5}))
      << "the row stays as it was";
}

// --- Lookups by name and owner ----------------------------------------------------------------

TEST_F(RecordsTest, ASharedItemIsFoundBeforeAnOwnedOneOfTheSameNameAndKey) {
  // The owned row gets version 2 and nonce 4, the shared one later 5 and 9, so the numbers
  // returned tell which table answered.
  const std::int64_t owned = add_owned("doc", "key-k");
  set_owned_data_version(owned, 2);
  db::update("UPDATE data_owned SET iv = 4 WHERE id = ?", {owned});
  EXPECT_EQ(get_link_data_by_name_and_rsapub("doc", "key-k"), (LinkData{"doc", 2, 4})) << "only the owned item so far";

  insert_data_shared("doc", "other-key");  // same name, another owner: no match
  EXPECT_EQ(get_link_data_by_name_and_rsapub("doc", "key-k"), (LinkData{"doc", 2, 4}));

  // From here both tables hold a match for this name and key. The answer changes from 2 and 4 to 5
  // and 9, although the owned row is still there and unchanged.
  insert_data_shared("doc", "key-k");
  set_shared_data_version(get_shared_data_id_by_name_and_rsapub("doc", "key-k"), 5, 9);
  CapturedOutput output;
  EXPECT_EQ(get_link_data_by_name_and_rsapub("doc", "key-k"), (LinkData{"doc", 5, 9}));
  EXPECT_EQ(get_link_data_by_name_and_rsapub("doc", "other-key"), (LinkData{"doc", 1, 0}));
  EXPECT_EQ(output.text(), "");
}

TEST_F(RecordsTest, LookupsOfAnOwnedItemReadItsOwnRow) {
  // Neighbours are stored before and after the item, so a lookup that ignored its condition and
  // took the first or last row would return the wrong values.
  add_owned("first", "owner-key", "1111", "first.bin");
  const std::int64_t id = add_owned("report", "owner-key", "a1b2", "report.pdf");
  add_owned("last", "owner-key", "2222", "last.bin");
  // Each column gets a different number, so a lookup that reads the wrong column cannot pass by
  // chance. The iv column is what the lookups return as the nonce.
  db::update(
      "UPDATE data_owned SET iv = 5, data_version = 3, wanted_fingers = 7, address_translation_file = 2 "
      "WHERE id = ?",
      {id});

  CapturedOutput output;
  EXPECT_EQ(get_link_dataid_by_name("report"), std::optional<std::int64_t>(id));
  EXPECT_EQ(get_link_data_by_name("report"), (OwnedLinkData{"report", "report.pdf", "a1b2", 5}));
  EXPECT_EQ(get_link_data_by_dataid(id), (TextPair{"report", "report.pdf"}));
  EXPECT_EQ(get_originalfilename_from_data("report", "owner-key"), OptionalText("report.pdf"));
  EXPECT_EQ(get_link_data_by_name_and_rsapub("report", "owner-key"), (LinkData{"report", 3, 5}));
  EXPECT_EQ(get_nonce_from_dataid(id), std::optional<std::int64_t>(5));
  EXPECT_EQ(get_owned_data_version(id), std::optional<std::int64_t>(3));
  EXPECT_EQ(get_wanted_fingers(id), std::optional<std::int64_t>(7));
  EXPECT_EQ(get_translation_file_type(id), std::optional<std::int64_t>(2));
  EXPECT_EQ(output.text(), "");
}

TEST_F(RecordsTest, ANewOwnedItemReadsItsDefaults) {
  const std::int64_t id = add_owned("fresh");
  CapturedOutput output;
  EXPECT_EQ(get_owned_data_version(id), std::optional<std::int64_t>(1));
  EXPECT_EQ(get_wanted_fingers(id), std::optional<std::int64_t>(10));
  EXPECT_EQ(get_nonce_from_dataid(id), std::optional<std::int64_t>(0));
  EXPECT_EQ(output.text(), "");
}

TEST_F(RecordsTest, AnItemWithoutOwnerKeyIsFoundByNameAndIdButNeverWithAKey) {
  // The owner column is NULL here, and in SQL a comparison with NULL is not true for any value, so
  // no key can match this row.
  const std::int64_t id = add_owned("file_tr", std::nullopt, "abcd", "file_tr.atf");
  const OptionalText own_key = "own-pub-hex";
  {
    // The block ends this capture before the checked one starts, so anything printed while the
    // keys are set does not count as output of the lookups.
    const CapturedOutput quiet;
    set_rsa_hex_keys("prv", *own_key);
  }
  CapturedOutput output;
  // Besides ordinary keys, this tries the node's own key and the texts a NULL could be confused
  // with: the empty string, "NULL" and "None".
  for (const char* key : {"", "own-pub-hex", "owner-key", "NULL", "None"}) {
    SCOPED_TRACE(::testing::Message() << "key \"" << key << "\"");
    EXPECT_EQ(get_link_data_by_name_and_rsapub("file_tr", key), std::nullopt);
    EXPECT_EQ(get_originalfilename_from_data("file_tr", key), std::nullopt);
  }
  EXPECT_EQ(get_link_dataid_by_name("file_tr"), std::optional<std::int64_t>(id));
  EXPECT_EQ(get_link_data_by_name("file_tr"), (OwnedLinkData{"file_tr", "file_tr.atf", "abcd", 0}));
  EXPECT_EQ(get_link_data_by_dataid(id), (TextPair{"file_tr", "file_tr.atf"}));
  EXPECT_EQ(output.text(), "");
}

// Every lookup's own "not found": 0, no value or the pair of no values. Only the translation
// file type reports it, with its "#ERROR" line.
TEST_F(RecordsTest, EachLookupGivesItsOwnNotFoundResult) {
  // The expected result sits inside the check, because the lookups return different types. An
  // empty list of printed lines means that the lookup must be silent.
  struct Case {
    const char* lookup;
    std::function<void()> check;
    Lines printed;
  };
  const std::vector<Case> cases = {
      {"get_shared_data_id_by_name_and_rsapub, missing name",
       [] { EXPECT_EQ(get_shared_data_id_by_name_and_rsapub("missing", "owner-key"), 0); },
       {}},
      {"get_shared_data_id_by_name_and_rsapub, other key",
       [] { EXPECT_EQ(get_shared_data_id_by_name_and_rsapub("present", "other-key"), 0); },
       {}},
      {"get_shared_data_version", [] { EXPECT_EQ(get_shared_data_version(kMissingId), 0); }, {}},
      {"get_shared_data_name", [] { EXPECT_EQ(get_shared_data_name(kMissingId), std::nullopt); }, {}},
      {"get_link_data_by_name_and_rsapub, missing name",
       [] { EXPECT_EQ(get_link_data_by_name_and_rsapub("missing", "owner-key"), std::nullopt); },
       {}},
      {"get_link_data_by_name_and_rsapub, other key",
       [] { EXPECT_EQ(get_link_data_by_name_and_rsapub("present", "other-key"), std::nullopt); },
       {}},
      {"get_link_data_by_name", [] { EXPECT_EQ(get_link_data_by_name("missing"), std::nullopt); }, {}},
      {"get_link_dataid_by_name", [] { EXPECT_EQ(get_link_dataid_by_name("missing"), std::nullopt); }, {}},
      {"get_link_data_by_dataid",
       [] {
         EXPECT_EQ(get_link_data_by_dataid(kMissingId), (TextPair{std::nullopt, std::nullopt}));
       },
       {}},
      {"get_originalfilename_from_data, missing name",
       [] { EXPECT_EQ(get_originalfilename_from_data("missing", "owner-key"), std::nullopt); },
       {}},
      {"get_originalfilename_from_data, other key",
       [] { EXPECT_EQ(get_originalfilename_from_data("present", "other-key"), std::nullopt); },
       {}},
      {"get_nonce_from_dataid", [] { EXPECT_EQ(get_nonce_from_dataid(kMissingId), std::nullopt); }, {}},
      {"get_owned_data_version", [] { EXPECT_EQ(get_owned_data_version(kMissingId), std::nullopt); }, {}},
      {"get_wanted_fingers", [] { EXPECT_EQ(get_wanted_fingers(kMissingId), std::nullopt); }, {}},
      {"get_translation_file_type",
       [] { EXPECT_EQ(get_translation_file_type(kMissingId), std::nullopt); },
       {"#ERROR trying to get get_translation_file_type for inexisting (owned) data id: 42"}},
  };
  // The first pass runs on empty tables. The second adds an owned and a shared item named
  // "present", and only then do the "other key" cases test the owner, since the name alone would
  // match. The empty pass has to come first because the added rows stay.
  for (const bool seeded : {false, true}) {
    if (seeded) {
      add_owned("present", "owner-key");
      insert_data_shared("present", "owner-key");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.lookup << (seeded ? ", other rows present" : ", empty database"));
      // A new capture for each case keeps the line printed by one lookup from being counted for
      // the next.
      CapturedOutput output;
      c.check();
      EXPECT_EQ(output.lines(), c.printed);
    }
  }
}

// Here the rows exist but their columns are NULL. The results are the same as for a missing row: 0
// for the shared version and no value for the others.
TEST_F(RecordsTest, ANullColumnReadsAsNotFound) {
  const std::int64_t owned = add_owned("holes", "owner-key");
  db::update(
      "UPDATE data_owned SET originalfilename = NULL, iv = NULL, data_version = NULL, wanted_fingers = NULL, "
      "address_translation_file = NULL WHERE id = ?",
      {owned});
  db::insert("INSERT INTO data_shared (name, pubkey, data_version) VALUES (NULL, 'owner-key', NULL)");
  // The name is NULL, so the row cannot be found by name; as the only shared row, it has the
  // highest id.
  const std::int64_t shared = count("SELECT MAX(id) FROM data_shared");

  CapturedOutput output;
  EXPECT_EQ(get_originalfilename_from_data("holes", "owner-key"), std::nullopt);
  EXPECT_EQ(get_nonce_from_dataid(owned), std::nullopt);
  EXPECT_EQ(get_owned_data_version(owned), std::nullopt);
  EXPECT_EQ(get_wanted_fingers(owned), std::nullopt);
  EXPECT_EQ(get_shared_data_version(shared), 0);
  EXPECT_EQ(get_shared_data_name(shared), std::nullopt);
  EXPECT_EQ(output.text(), "");

  // Called after the silence check because this lookup does print: a NULL type gives the same
  // "#ERROR" line as an id without a row, even though the item exists.
  EXPECT_EQ(get_translation_file_type(owned), std::nullopt);
  EXPECT_EQ(output.lines(), Lines{"#ERROR trying to get get_translation_file_type for inexisting (owned) data id: " +
                                  std::to_string(owned)});
}

TEST_F(RecordsTest, TheTranslationFileTypeStoredAsTextReadsAsAnInteger) {
  const struct {
    const char* stored;  // nullptr: the column's default
    std::int64_t type;
  } cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"2", 2}};
  int item = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stored " << (c.stored ? c.stored : "by default"));
    // The counter gives the names item1 to item4, which keeps the lookup of the new id by name
    // unambiguous.
    const std::int64_t id = add_owned("item" + std::to_string(++item));
    if (c.stored != nullptr)
      db::update("UPDATE data_owned SET address_translation_file = ? WHERE id = ?", {c.stored, id});
    // Guards the premise of the test: the column must really hold text, by default as well as when
    // set. With integers stored, the conversion from "2" to 2 would go untested.
    ASSERT_EQ(db::query_one("SELECT typeof(address_translation_file) FROM data_owned WHERE id = ?", {id}),
              std::optional<Value>("text"));
    CapturedOutput output;
    EXPECT_EQ(get_translation_file_type(id), std::optional<std::int64_t>(c.type));
    EXPECT_EQ(output.text(), "");
  }
}

// --- Updates and deletion of owned items ------------------------------------------------------

TEST_F(RecordsTest, SettersChangeOnlyTheNamedItem) {
  // Each setter is applied to one item and read on both. The version becomes 4 for a and stays 1
  // for b; the wanted fingers become 3 for b and stay 10 for a.
  const std::int64_t a = add_owned("a");
  const std::int64_t b = add_owned("b");
  CapturedOutput output;
  set_owned_data_version(a, 4);
  set_wanted_fingers(b, 3);
  EXPECT_EQ(get_owned_data_version(a), std::optional<std::int64_t>(4));
  EXPECT_EQ(get_owned_data_version(b), std::optional<std::int64_t>(1));
  EXPECT_EQ(get_wanted_fingers(a), std::optional<std::int64_t>(10));
  EXPECT_EQ(get_wanted_fingers(b), std::optional<std::int64_t>(3));
  EXPECT_EQ(output.text(), "");
}

TEST_F(RecordsTest, SettersForAMissingIdChangeNothingSilently) {
  add_owned("a");
  insert_data_shared("s", "peer-a");
  // Comparing whole tables also catches a change in a column without a getter, or a row inserted
  // for the unknown id.
  const auto owned_before = whole_table("data_owned");
  const auto shared_before = whole_table("data_shared");

  CapturedOutput output;
  set_owned_data_version(kMissingId, 9);
  set_wanted_fingers(kMissingId, 9);
  set_shared_data_version(kMissingId, 9, 9);
  EXPECT_EQ(whole_table("data_owned"), owned_before);
  EXPECT_EQ(whole_table("data_shared"), shared_before);
  EXPECT_EQ(output.text(), "");
}

// The result tells whether a row was deleted: false for an unknown name and for a second deletion.
// Finger rows are not removed along with their item, so all three remain.
TEST_F(RecordsTest, DeletingAnOwnedItemRemovesOnlyItsRow) {
  const std::int64_t gone = add_owned("gone");
  const std::int64_t kept = add_owned("kept");
  add_finger_row(gone);
  add_finger_row(gone);
  add_finger_row(kept);

  CapturedOutput output;
  EXPECT_FALSE(delete_owned_data("missing"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_owned"), 2);

  EXPECT_TRUE(delete_owned_data("gone"));
  EXPECT_EQ(get_link_dataid_by_name("gone"), std::nullopt);
  EXPECT_EQ(get_link_dataid_by_name("kept"), std::optional<std::int64_t>(kept));
  EXPECT_EQ(count("SELECT COUNT(*) FROM finger WHERE dataid = ?", {gone}), 2) << "its fingers stay";
  EXPECT_EQ(count("SELECT COUNT(*) FROM finger"), 3);

  EXPECT_FALSE(delete_owned_data("gone")) << "already deleted";
  EXPECT_EQ(output.text(), "");
}

// --- Random picks ---------------------------------------------------------------------------

constexpr int kDraws = 25;

TEST_F(RecordsTest, RandomPicksOnAnEmptyDatabaseGiveNoValue) {
  EXPECT_EQ(get_random_local_data_id(), std::nullopt);
  EXPECT_EQ(get_random_not_shared_data(), std::nullopt);
}

// An item has no key when the column is empty or NULL, and both forms must be left out of the
// pick.
TEST_F(RecordsTest, TheLocalPickNeverReturnsAnItemWithoutKey) {
  const std::int64_t empty_key = add_owned("empty-key", "owner-key", "");
  const std::int64_t null_key = add_owned("null-key", "owner-key", std::nullopt);
  add_finger_row(empty_key);
  add_finger_row(null_key);
  for (int draw = 0; draw < kDraws; ++draw) {
    EXPECT_EQ(get_random_local_data_id(), std::nullopt);
    EXPECT_EQ(get_random_not_shared_data(), std::nullopt) << "fingers alone do not qualify an item without key";
  }

  // Item b has a key but no owner, and still qualifies: the key column decides, not pubkey.
  const std::set<std::int64_t> keyed = {add_owned("a", "owner-key", "aa"), add_owned("b", std::nullopt, "bb")};
  // One draw could miss a wrong candidate by luck. Two of the four items have no key, so an even
  // pick among all four would pass 25 draws only about once in 33 million runs.
  for (int draw = 0; draw < kDraws; ++draw) {
    const auto pick = get_random_local_data_id();
    ASSERT_TRUE(pick.has_value());
    EXPECT_TRUE(keyed.contains(*pick)) << *pick;
  }
}

// Two conditions must meet in one item. At first a and b have a key but no finger, no-key has a
// finger but no key, and one finger belongs to no item, so nothing qualifies.
TEST_F(RecordsTest, TheNotSharedPickNeedsAFingerOfAKeyedItem) {
  add_owned("a", "owner-key", "aa");
  const std::int64_t b = add_owned("b", "owner-key", "bb");
  const std::int64_t no_key = add_owned("no-key", "owner-key", "");
  add_finger_row(no_key);
  add_finger_row(kMissingId);  // a finger of no item
  for (int draw = 0; draw < kDraws; ++draw) {
    EXPECT_EQ(get_random_not_shared_data(), std::nullopt);
    EXPECT_TRUE(get_random_local_data_id().has_value());
  }

  // Now b alone meets both conditions, while a still has no finger. The second finger of b shows
  // that a repeated match still gives the same single id.
  add_finger_row(b);
  add_finger_row(b);
  for (int draw = 0; draw < kDraws; ++draw) {
    EXPECT_EQ(get_random_not_shared_data(), std::optional<std::int64_t>(b));
  }
}

// --- Storage folders ------------------------------------------------------------------------

class FolderTest : public RecordsTest {
 protected:
  // The base constructor has already created the database when the own key is set. Tests of this
  // class depend on that key, since get_folder compares against it to choose "local".
  FolderTest() {
    const CapturedOutput quiet;
    set_rsa_hex_keys("prv", "own-pub-hex");
  }
  static std::int64_t folder_rows() { return count("SELECT COUNT(*) FROM folder"); }
};

TEST_F(FolderTest, TheOwnKeyGetsTheLocalFolderWithoutARow) {
  CapturedOutput output;
  EXPECT_EQ(get_folder("own-pub-hex"), "local");
  EXPECT_EQ(get_folder("own-pub-hex"), "local");
  // Two calls with the own key leave the table empty, so it uses up no folder number and the first
  // peer still gets 1.
  EXPECT_EQ(folder_rows(), 0);
  EXPECT_EQ(output.text(), "");
}

TEST_F(FolderTest, EachPeerKeepsTheFolderItGotFirst) {
  CapturedOutput output;
  EXPECT_EQ(get_folder("peer-a"), "1");
  EXPECT_EQ(get_folder("peer-a"), "1");
  EXPECT_EQ(folder_rows(), 1);
  // The second call for peer-a did not use up a number, so peer-b gets 2. Asking for peer-a again
  // afterwards must still find 1, not the latest folder.
  EXPECT_EQ(get_folder("peer-b"), "2");
  EXPECT_EQ(get_folder("peer-a"), "1");
  EXPECT_EQ(get_folder("own-pub-hex"), "local");
  EXPECT_EQ(folder_rows(), 2);
  EXPECT_EQ(output.text(), "");
}

TEST_F(FolderTest, AFolderIdIsItsDecimalText) {
  // A row stored with an explicit id moves the numbering on: after 7 the next new peer gets 8.
  db::insert("INSERT INTO folder (folderid, pubkey) VALUES (7, 'peer-x')");
  EXPECT_EQ(get_folder("peer-x"), "7");
  EXPECT_EQ(get_folder("peer-y"), "8");
}

TEST_F(FolderTest, FolderIdsAreNeverHandedOutAgain) {
  ASSERT_EQ(get_folder("peer-a"), "1");
  ASSERT_EQ(get_folder("peer-b"), "2");
  db::update("DELETE FROM folder WHERE pubkey = 'peer-b'");
  // The highest id left in the table is 1, so counting on from the existing rows would give 2
  // again, the folder peer-b had. The numbering remembers the highest id ever given and continues
  // with 3.
  EXPECT_EQ(get_folder("peer-c"), "3");
  EXPECT_EQ(get_folder("peer-b"), "4") << "a key whose row is gone gets a new folder";
  // Even an empty table does not restart the numbering: ids 1 to 4 have been given out, so peer-a,
  // whose row is gone, gets 5 and not its former 1.
  db::update("DELETE FROM folder");
  EXPECT_EQ(get_folder("peer-a"), "5");
}

}  // namespace
}  // namespace velquorra::database_query
