// Status reports: the exact lines printed for owned data, shared data, known nodes and fingers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/error.hpp"
#include "velquorra/helpers.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

// The largest counter a row can hold. A percentage computed as tries times 100 in 64-bit integers
// would overflow on it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The trailing space is part of the printed line; trimming it breaks the comparison.
constexpr const char* kOwnedHeader = "<fingers> <Name>    <version>   <Original file/folder name>   <size> ";
constexpr const char* kFingerHeader =
    "name id  nodeid  version   tries/fails [%]   <last successful finger connection>";

// The known-nodes report: its three count lines, the blank line and the list heading.
Lines node_report_head(std::int64_t good, std::int64_t new_or_bad, std::int64_t never) {
  return {"Good nodes: " + std::to_string(good) + "  (If any, they will be listed below)",
          "New or bad nodes: " + std::to_string(new_or_bad) +
              "  (We have tried but never achieved a connection to these nodes)",
          "Never connected to nodes: " + std::to_string(never) + "  (Debug nodes, not yet checked out nodes...)", "",
          "Good nodes:"};
}

// Takes the head by value, so appending changes a copy and the caller's lines stay as they were.
Lines concat(Lines head, const Lines& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class ReportTest : public testing::NodeFolderTest {
 protected:
  ReportTest() { create_node_database(); }

  // Counters are passed as Value so a test can store text or a real where integers belong. All
  // rows share the key 'k', so a test tells nodes apart by address and not by key.
  static void add_node(std::string_view ip, std::string_view port, const Value& tries, const Value& fails) {
    db::insert("INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails) VALUES (?, ?, 'k', ?, ?)",
               {std::string(ip), std::string(port), tries, fails});
  }

  static std::int64_t add_item(std::string_view name, const Value& originalfilename = Value("file.txt")) {
    db::insert("INSERT INTO data_owned (name, originalfilename, key, pubkey) VALUES (?, ?, 'aa', 'k')",
               {std::string(name), originalfilename});
    // Finds the new id by name, so a name may be used once per test and cannot be NULL; rows that
    // need a NULL name are inserted directly.
    return std::get<std::int64_t>(
        db::query_one("SELECT id FROM data_owned WHERE name = ?", {std::string(name)}).value());
  }

  // Neither id is checked here: several tests use node ids that have no row in the node table.
  static std::int64_t add_finger(std::int64_t nodeid, std::int64_t dataid, std::int64_t version = 1,
                                 const Value& tries = std::int64_t{0}, const Value& fails = std::int64_t{0},
                                 const Value& last_connection = std::int64_t{0}) {
    db::insert(
        "INSERT INTO finger (nodeid, dataid, data_version, connection_tries, connection_fails, "
        "last_connection_unixtime) VALUES (?, ?, ?, ?, ?, ?)",
        {nodeid, dataid, version, tries, fails, last_connection});
    // Takes the highest id as the row just inserted, which holds while ids are handed out in
    // rising order.
    return std::get<std::int64_t>(db::query_one("SELECT MAX(id) FROM finger").value());
  }

  // A file of `size` bytes at `relative` under the working directory, folders included.
  void write_file(const std::filesystem::path& relative, std::size_t size) const {
    const std::filesystem::path path = working_directory() / relative;
    // An output stream does not create folders, so they have to exist before the file is opened.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the full size is on disk when
    // a report reads it.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }

  // Runs the report under its own capture, so output printed while the rows were prepared does not
  // mix in. If the report throws, the exception passes through and no lines are returned.
  static Lines lines_of(const std::function<void()>& report) {
    CapturedOutput output;
    report();
    return output.lines();
  }
};

// --- Owned data ------------------------------------------------------------------------------

TEST_F(ReportTest, OwnedDataOfAnEmptyTableIsTheCountAndHeader) {
  EXPECT_EQ(lines_of(flush_owned_data), (Lines{"Owned data: 0", kOwnedHeader}));
}

TEST_F(ReportTest, OwnedItemsShowFingersVersionNameAndSize) {
  const std::int64_t doc = add_item("doc", "report.pdf");
  // The item stands at version 3 while its fingers below reach only version 2, so the count cannot
  // depend on the item's own version.
  db::update("UPDATE data_owned SET data_version = 3, wanted_fingers = 4 WHERE id = ?", {doc});
  write_file("data/local/doc.aes", 1500);
  // Only fingers at the highest version held count; another item's finger does not.
  add_finger(7, doc, 2);
  add_finger(8, doc, 2);
  add_finger(9, doc, 1);
  // NULL name and NULL wanted count are printed as None, and the absent data file gives a warning
  // and a size of 0 Bytes.
  const std::int64_t gone = add_item("gone", Value());
  db::update("UPDATE data_owned SET wanted_fingers = NULL WHERE id = ?", {gone});
  add_finger(7, gone, 1);

  // For doc the highest version held is 2, with two fingers, so 2 of 4 wanted; the finger at
  // version 1 is left out. 1500 bytes / 1024 is 1.4648, shown as 1.46. The missing-file warning
  // comes directly above the row it belongs to.
  EXPECT_EQ(lines_of(flush_owned_data), (Lines{
                                            "Owned data: 2",
                                            kOwnedHeader,
                                            "2/4 \t  [doc]  \t3 \t report.pdf  \t 1.46 KiloBytes",
                                            "#Warning: database contains missing file: data/local/gone.aes",
                                            "1/None \t  [gone]  \t1 \t None  \t 0 Bytes",
                                        }));
}

// --- Shared data -----------------------------------------------------------------------------

// The per-row algorithm of the owned-data report: every item read first, then per item its
// wanted fingers, its finger count and its file size, each looked up on its own.
void reference_owned_report() {
  const std::vector<Row> items = db::query_all("SELECT id, name, originalfilename, data_version FROM data_owned");
  console::out() << "Owned data: " << items.size() << '\n' << kOwnedHeader << '\n';
  for (const Row& item : items) {
    const std::int64_t id = std::get<std::int64_t>(item[0]);
    const std::optional<std::int64_t> wanted = get_wanted_fingers(id);
    const std::int64_t actual = get_number_of_fingers(id);
    // Looked up before the row is printed, so a warning about a missing or unusable data file
    // lands above its row. The report under test has to keep this order.
    const std::int64_t size = get_owned_file_size(id);
    console::out() << actual << '/' << (wanted ? std::to_string(*wanted) : "None") << " \t  [" << to_text(item[1])
                   << "]  \t" << to_text(item[3]) << " \t " << to_text(item[2]) << "  \t "
                   << helpers::human_readable_file_size(size) << '\n';
  }
}

// The report reads the items in one pass and the finger counts in one grouped scan; it prints
// exactly what the per-row algorithm prints, on items with NULL columns, text where integers
// belong, missing data files, names that are no file name, duplicate fingers, fingers at several
// versions, fingers whose node is gone and fingers without a node id.
TEST_F(ReportTest, OwnedDataEqualsThePerRowAlgorithm) {
  // Columns are Values so that one table can hold NULLs and text in place of integers.
  struct Item {
    Value name, originalfilename, data_version, wanted_fingers;
    std::vector<Value> finger_versions;
    std::int64_t file_bytes;  // -1: no data file
  };
  // The counts are not spelled out: the per-row algorithm supplies them. A size of 0 creates an
  // empty file while -1 creates none, so only the latter leads to a missing-file warning. "a/b"
  // holds a slash and so is no file name, and the NULL name has no file either.
  const Item kItems[] = {
      {Value("several"),
       Value("a.txt"),
       std::int64_t{3},
       std::int64_t{10},
       {std::int64_t{1}, std::int64_t{3}, std::int64_t{3}, std::int64_t{2}},
       100},
      {Value("nulls"), Value(), Value(), Value(), {Value(), std::int64_t{1}}, 0},
      {Value("texts"), Value("b"), Value("v2"), std::int64_t{4}, {Value("abc"), Value(""), std::int64_t{2}}, -1},
      {Value(), Value("no name"), std::int64_t{1}, std::int64_t{2}, {std::int64_t{1}}, -1},
      {Value("a/b"), Value("slash"), std::int64_t{1}, std::int64_t{2}, {}, -1},
      {Value("negative"), Value("n"), std::int64_t{1}, std::int64_t{0}, {std::int64_t{-2}, std::int64_t{0}}, 2048},
      {Value("only negative"), Value("n"), std::int64_t{1}, std::int64_t{10}, {std::int64_t{-1}}, 5},
      {Value("none"), Value("n"), std::int64_t{1}, std::int64_t{10}, {}, 1 << 20},
  };
  db::insert("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', 'k')");
  for (std::size_t i = 0; i < std::size(kItems); ++i) {
    const Item& item = kItems[i];
    db::insert(
        "INSERT INTO data_owned (name, originalfilename, key, data_version, wanted_fingers) VALUES (?, ?, 'aa', ?, ?)",
        {item.name, item.originalfilename, item.data_version, item.wanted_fingers});
    // Relies on the table being empty at the start, so ids run from 1 in the order of insertion.
    const Value id = static_cast<std::int64_t>(i + 1);
    // Duplicate fingers of one node, one of a node that is gone and one without a node id.
    const Value nodes[] = {std::int64_t{1}, std::int64_t{1}, std::int64_t{99}, Value("")};
    // Walks the node list in a cycle. The fingers of "several" thus go to node 1 at versions 1 and
    // 3, to the vanished node 99 at version 3 and to an empty node id at version 2.
    for (std::size_t f = 0; f < item.finger_versions.size(); ++f) {
      db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)",
                 {nodes[f % std::size(nodes)], id, item.finger_versions[f]});
    }
    if (item.file_bytes >= 0)
      write_file("data/local/" + to_text(item.name) + ".aes", static_cast<std::size_t>(item.file_bytes));
  }
  // Fingers of no item.
  db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (1, 77, 4), (1, NULL, 2), (1, 'x', 1)");
  // A real item id between two items, and a real version above the first item's highest.
  db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (1, 1.5, 9), (1, 1, 3.5)");
  // Item id 0, which stands at version 0 however its fingers are numbered.
  db::insert("INSERT INTO data_owned (id, name, originalfilename, key, data_version) VALUES (0, 'zero', 'z', 'aa', 2)");
  // Two fingers at version 2 against one at version 0, so a count taken at the highest version
  // would differ from one taken at version 0.
  db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (1, 0, 0), (1, 0, 2), (1, 0, 2)");

  // Both runs read the same rows and files, so a difference in any line comes from the report and
  // not from the data.
  const Lines expected = lines_of(reference_owned_report);
  ASSERT_GT(expected.size(), std::size(kItems) + 2) << "warnings and errors are part of the output";
  EXPECT_EQ(lines_of(flush_owned_data), expected);

  // A wanted count that is no integer stops both the same way.
  db::update("UPDATE data_owned SET wanted_fingers = 'many' WHERE name = 'none'");
  // The exception leaves no lines to compare, so only its type is checked.
  EXPECT_THROW(lines_of(reference_owned_report), DatabaseError);
  EXPECT_THROW(lines_of(flush_owned_data), DatabaseError);
}

// Far more items and finger groups than the report reads from SQLite at once: the lines, warnings
// and counts still follow the per-row algorithm across every boundary between two reads, with
// groups of no item and of real item ids among the others.
TEST_F(ReportTest, OwnedDataOfManyItemsEqualsThePerRowAlgorithm) {
  constexpr int kItems = 1000;
  const std::string items =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kItems) + ") ";
  db::insert(items +
             "INSERT INTO data_owned (name, originalfilename, key, data_version, wanted_fingers) "
             "SELECT 'item-' || i, 'file-' || i || '.txt', 'aa', 1 + i % 3, i % 11 FROM n");
  // Up to three fingers an item, at versions 1 to 3; every fifth item has none.
  db::insert(items +
             ", k(j) AS (VALUES (1), (2), (3)) INSERT INTO finger (nodeid, dataid, data_version) "
             "SELECT 1, i, 1 + (i + j) % 3 FROM n, k WHERE i % 5 <> 0 AND j <= 1 + i % 4");
  db::insert(items + "INSERT INTO finger (nodeid, dataid, data_version) SELECT 1, i + 0.5, 2 FROM n WHERE i % 40 = 0");
  db::insert("INSERT INTO finger (nodeid, dataid, data_version) VALUES (1, 'x', 1), (1, 5000, 1)");
  for (int i = 10; i <= kItems; i += 10) {
    write_file("data/local/item-" + std::to_string(i) + ".aes", static_cast<std::size_t>(i));
  }

  const Lines expected = lines_of(reference_owned_report);
  ASSERT_GT(expected.size(), static_cast<std::size_t>(kItems) + 2) << "the missing files' warnings are part of it";
  EXPECT_EQ(lines_of(flush_owned_data), expected);
}

// The byte that tells the kind of the node database page holding `marker` (which must be in one
// page only) is overwritten, so that SQLite fails every read of that page as malformed.
void damage_page_holding(const std::filesystem::path& database, std::string_view marker) {
  std::string content;
  {
    std::ifstream in(database, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t found = content.find(marker);
  ASSERT_NE(found, std::string::npos);
  ASSERT_EQ(content.find(marker, found + 1), std::string::npos) << "the marker is in one page only";
  // The page size is stored big-endian at offset 16 of the file's header.
  const std::size_t page_size =
      static_cast<std::size_t>(static_cast<unsigned char>(content[16])) << 8 | static_cast<unsigned char>(content[17]);
  ASSERT_GT(found, page_size) << "not the first page, whose kind byte lies past the file's header";
  content[found - found % page_size] = '\0';
  std::ofstream(database, std::ios::binary | std::ios::trunc) << content;
}

// A row that SQLite fails to read ends the report with its error, after the lines of every row
// before it, however the rows are read ahead.
TEST_F(ReportTest, ARowThatCannotBeReadEndsTheReportAfterTheLinesOfTheRowsBeforeIt) {
  // Rows of about 1.5 KB, a few to a page, each with a marker to find its page by; items without a
  // name have no data file to look for.
  db::insert(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
      "INSERT INTO data_owned (originalfilename, key) "
      "SELECT printf('marker-%04d-', i) || substr(hex(zeroblob(750)), 1, 1500), 'aa' FROM n");
  const Lines intact = lines_of(flush_owned_data);
  ASSERT_EQ(intact.size(), 802u);

  damage_page_holding(database_path(), "marker-0601-");
  // The rows before the damaged page, as one plain scan of the table reads them.
  std::size_t readable = 0;
  EXPECT_THROW(
      {
        db::Cursor rows = db::execute("SELECT id, originalfilename FROM data_owned ORDER BY id");
        while (rows.fetch_one()) ++readable;
      },
      DatabaseError);
  ASSERT_GT(readable, 590u);
  ASSERT_LE(readable, 600u);

  CapturedOutput output;
  EXPECT_THROW(flush_owned_data(), DatabaseError);
  const Lines printed = output.lines();
  ASSERT_EQ(printed.size(), 2 + readable);
  EXPECT_EQ(printed, Lines(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(printed.size())));
}

TEST_F(ReportTest, SharedDataWithoutRowsOrFolderIsZero) {
  EXPECT_EQ(lines_of(flush_shared_data), Lines{"Number of shared data: 0   Total size: 0 Bytes"});
}

TEST_F(ReportTest, SharedDataCountsRowsAndSumsFilesOutsideLocal) {
  // The number comes from these three rows and not from files: c has no file and is still counted.
  for (const char* name : {"a", "b", "c"}) insert_data_shared(name, "peer");
  write_file("data/1/a", 1000);
  // Files are summed at any depth: 1000 + 1048 = 2048 bytes, shown as 2 KiloBytes. The 5000 bytes
  // under data/local would show if they were included.
  write_file("data/2/nested/b", 1048);
  write_file("data/local/mine.aes", 5000);  // this node's own data
  EXPECT_EQ(lines_of(flush_shared_data), Lines{"Number of shared data: 3   Total size: 2 KiloBytes"});
}

// --- Known nodes -----------------------------------------------------------------------------

TEST_F(ReportTest, AGoodNodeIsListedWithItsRateCutAfterTwoDecimals) {
  struct Case {
    std::int64_t tries;
    std::int64_t fails;
    const char* rate;
  };
  // The rate is (tries - fails) / tries in percent, cut and not rounded: 1/7 is 14.2857 and gives
  // 14.28, 2/3 gives 66.66. At least one decimal is shown, as in 100.0. With kMax tries and one
  // success the rate is far below 0.01 and gives 0.0.
  constexpr Case kCases[] = {
      {8, 1, "87.5"},       {1, 0, "100.0"}, {7, 6, "14.28"},    {3, 1, "66.66"},         {200, 199, "0.5"},
      {2000, 1999, "0.05"}, {4, 1, "75.0"},  {kMax, 0, "100.0"}, {kMax, kMax - 1, "0.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.tries << '/' << c.fails);
    // Leaves the node of this case alone in the table, so the head always counts one good node.
    db::update("DELETE FROM node");
    add_node("10.0.0.1", "46000", c.tries, c.fails);
    const std::string counters = std::to_string(c.tries) + '/' + std::to_string(c.fails);
    EXPECT_EQ(lines_of(flush_known_nodes),
              concat(node_report_head(1, 0, 0),
                     {"Node: address=10.0.0.1:46000 tries/fails: " + counters + " [" + c.rate + "% success]"}));
  }
}

// A node is good when tries exceed fails, new or bad when both are equal and above zero, and never
// connected when tries are zero. Node 5, with 5 fails in 2 tries, fits none, so the three counts
// add up to 6 for 7 rows. Good nodes appear in the order they were added.
TEST_F(ReportTest, OnlyGoodNodesAreListedTheOthersCountedByClass) {
  add_node("10.0.0.1", "1", 3, 3);   // new or bad
  add_node("10.0.0.2", "2", 5, 2);   // good
  add_node("10.0.0.3", "3", 0, 0);   // never connected
  add_node("10.0.0.4", "4", 1, 1);   // new or bad
  add_node("10.0.0.5", "5", 2, 5);   // more fails than tries: no class
  add_node("10.0.0.6", "6", 0, 2);   // never connected, whatever the fails
  add_node("10.0.0.7", "7", 10, 0);  // good
  EXPECT_EQ(lines_of(flush_known_nodes),
            concat(node_report_head(2, 2, 2), {"Node: address=10.0.0.2:2 tries/fails: 5/2 [60.0% success]",
                                               "Node: address=10.0.0.7:7 tries/fails: 10/0 [100.0% success]"}));
}

TEST_F(ReportTest, WithoutGoodNodesNothingFollowsTheListHeading) {
  EXPECT_EQ(lines_of(flush_known_nodes), node_report_head(0, 0, 0));
  add_node("10.0.0.1", "1", 4, 4);
  add_node("10.0.0.3", "3", 0, 0);
  // Belongs to no class, so the counts stay at one and one with three nodes in the table.
  add_node("10.0.0.5", "5", 2, 5);
  EXPECT_EQ(lines_of(flush_known_nodes), node_report_head(0, 1, 1));
}

// --- Fingers of one item ---------------------------------------------------------------------

TEST_F(ReportTest, FingersShowCountersPercentAndLastConnection) {
  // With no tries there is nothing to divide by and the percentage is shown as ---. Otherwise it
  // is a whole number cut downwards: 2 successes in 3 tries give 66. A finger with only failures
  // shows 0% and keeps its last connection at 0.
  const std::int64_t doc = add_item("doc");
  const std::int64_t never = add_finger(5, doc);
  const std::int64_t partly = add_finger(6, doc, 2, 3, 1, "2024-05-06 07:08:09");
  // A finger of another item, added in the middle so that its id lies between those of doc; it
  // must not be listed.
  add_finger(5, add_item("other"), 1, 9, 0);
  const std::int64_t failed = add_finger(7, doc, 2, 4, 4);
  const std::int64_t huge = add_finger(8, doc, 3, kMax, 0, "2024-05-07 00:00:00");

  // The finger id comes from the insert and is not written out, so the expected lines do not
  // depend on how ids are numbered.
  const auto line = [](std::int64_t id, const std::string& rest) { return "doc : " + std::to_string(id) + ' ' + rest; };
  EXPECT_EQ(lines_of([] { flush_fingers("doc"); }),
            (Lines{
                kFingerHeader,
                line(never, "5 1 0/0 --- 0"),
                line(partly, "6 2 3/1 66% 2024-05-06 07:08:09"),
                line(failed, "7 2 4/4 0% 0"),
                line(huge, "8 3 " + std::to_string(kMax) + "/0 100% 2024-05-07 00:00:00"),
            }));
}

TEST_F(ReportTest, AnItemWithoutFingersShowsTheHeaderAlone) {
  add_item("doc");
  // Gives the finger table a row, so the bare header shows that fingers are selected by item.
  add_finger(5, add_item("other"));
  EXPECT_EQ(lines_of([] { flush_fingers("doc"); }), Lines{kFingerHeader});
}

TEST_F(ReportTest, AnUnknownNameIsReportedAlone) {
  add_finger(5, add_item("doc"));
  // The column header is missing as well, which tells an unknown name from an item without
  // fingers.
  EXPECT_EQ(lines_of([] { flush_fingers("nosuch"); }), Lines{"Unknown data: nosuch"});
}

// --- Outside text ----------------------------------------------------------------------------

// Rows planted in the node database past the checks at entry: their control characters are shown
// escaped, so they can neither forge report lines nor drive the terminal, and printable UTF-8
// stays as it is.
TEST_F(ReportTest, OutsideTextIsShownWithItsControlCharactersEscaped) {
  add_node("10.0.0.1\x1b[2J", "1\r\nNode: address=6.6.6.6:6", 3, 1);
  const std::int64_t doc = add_item("doc\nOwned data: 9", "\x1b]0;title\x07\tré.pdf");
  db::update("UPDATE data_owned SET wanted_fingers = 2 WHERE id = ?", {doc});
  const std::int64_t finger = add_finger(5, doc, 1, 2, 1, "2024-05-06\x1b[8m");
  db::update("UPDATE finger SET nodeid = ? WHERE id = ?", {"5\x7f", finger});

  EXPECT_EQ(
      lines_of(flush_known_nodes),
      concat(node_report_head(1, 0, 0),
             {"Node: address=10.0.0.1\\x1b[2J:1\\r\\nNode: address=6.6.6.6:6 tries/fails: 3/1 [66.66% success]"}));
  EXPECT_EQ(lines_of(flush_owned_data),
            (Lines{"Owned data: 1", kOwnedHeader, "#Error: item name contains a control character: doc\\nOwned data: 9",
                   "1/2 \t  [doc\\nOwned data: 9]  \t1 \t \\x1b]0;title\\x07\\tré.pdf  \t 0 Bytes"}));
  EXPECT_EQ(lines_of([] { flush_fingers("doc\nOwned data: 9"); }),
            (Lines{kFingerHeader,
                   "doc\\nOwned data: 9 : " + std::to_string(finger) + " 5\\x7f 1 2/1 50% 2024-05-06\\x1b[8m"}));
  EXPECT_EQ(lines_of([] { flush_fingers("nosuch\x1b[2J"); }), Lines{"Unknown data: nosuch\\x1b[2J"});
}

// --- Failures --------------------------------------------------------------------------------

TEST_F(ReportTest, CountersThatAreNoIntegersAreDatabaseErrors) {
  const std::int64_t doc = add_item("doc");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> report;
  };
  // The lambdas only store the steps; they run inside the loop, after the tables have been
  // emptied. The item id is captured by value.
  const std::vector<Case> cases = {
      {"node tries as text", [] { add_node("10.0.0.1", "1", "many", 0); }, [] { flush_known_nodes(); }},
      {"node fails as a real", [] { add_node("10.0.0.1", "1", 3, 1.5); }, [] { flush_known_nodes(); }},
      {"finger fails as text", [doc] { add_finger(5, doc, 1, 3, "x"); }, [] { flush_fingers("doc"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A bad row left from an earlier case would make the next report throw for the wrong reason,
    // so both tables are cleared first.
    db::update("DELETE FROM node");
    db::update("DELETE FROM finger");
    c.prepare();
    // Holds lines a report may print before it reaches the bad counter.
    CapturedOutput quiet;
    EXPECT_THROW(c.report(), DatabaseError);
  }
}

TEST_F(ReportTest, AMissingDatabaseEndsTheProcess) {
  std::filesystem::remove(database_path());
  const std::vector<std::pair<const char*, std::function<void()>>> reports = {
      {"flush_owned_data", flush_owned_data},
      {"flush_shared_data", flush_shared_data},
      {"flush_known_nodes", flush_known_nodes},
      {"flush_fingers", [] { flush_fingers("doc"); }},
  };
  for (const auto& [name, report] : reports) {
    SCOPED_TRACE(name);
    // Declared outside the try block, so the printed text can still be read after the exception.
    CapturedOutput output;
    // Caught by hand instead of with EXPECT_THROW, because the exit status carried by the
    // exception is checked too.
    try {
      report();
      ADD_FAILURE() << "the process should have ended";
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.status, -2);
    }
    // A report must not begin its listing before it finds that the database is missing.
    EXPECT_EQ(output.text().find("Owned data:"), std::string::npos);
    EXPECT_EQ(output.text().find("Good nodes:"), std::string::npos);
  }
}

}  // namespace
}  // namespace velquorra::database_query
