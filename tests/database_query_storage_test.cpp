// Storage accounting (the data totals under "./data/", the size of one owned item's data file)
// and the search for the owned item to give a peer in a swicharoo.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include "support/capture.hpp"
#include "support/log_capture.hpp"
#include "support/node_folder.hpp"
#include "support/settings.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::CapturedOutput;
using testing::set_int_setting;
using testing::set_text_setting;
using Lines = std::vector<std::string>;

// A file of `size` bytes at `path`, its folders created as needed.
void write_file(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'v');
}

class StorageTest : public testing::NodeFolderTest {
 protected:
  StorageTest() { create_node_database(); }

  // An owned item as a plain row; its data file is written separately (or not at all).
  static std::int64_t add_item(std::string_view name, std::int64_t wanted_fingers = 10) {
    db::insert(
        "INSERT INTO data_owned (name, originalfilename, key, pubkey, wanted_fingers) VALUES (?, 'f', 'aa', 'k', ?)",
        {std::string(name), wanted_fingers});
    return std::get<std::int64_t>(db::query_one("SELECT MAX(id) FROM data_owned").value());
  }

  static std::int64_t add_node(std::string_view pubkey) {
    const CapturedOutput quiet;
    insert_node("10.9.8.7", 46001, pubkey);
    return get_nodeid(pubkey);
  }

  // The item's data file in the program folder, where the candidate search looks for it.
  void write_program_data_file(std::string_view name, std::size_t size) const {
    write_file(program_folder() / "data" / "local" / (std::string(name) + ".aes"), size);
  }
};

// --- Data totals ---------------------------------------------------------------------------

TEST_F(StorageTest, DataTotalsSplitTheTreeByTheFirstTwelveCharactersOfThePath) {
  // Sizes are distinct powers of ten, so every file that is counted, left out or counted twice
  // shows in the sums.
  write_file("data/local/a", 1);
  write_file("data/local/sub/b", 10);
  write_file("data/local2/x", 100);
  write_file("data/localnotes", 1000);
  write_file("data/loca", 10000);
  write_file("data/3/x", 100000);
  write_file("data/3/deeper/y", 1000000);
  // Symbolic links are neither counted nor entered, whatever they point at.
  write_file("elsewhere/big", 10000000);
  write_file("elsewhere/local/big", 20000000);
  fs::create_symlink(fs::absolute("data/3/x"), "data/3/link_to_file");
  fs::create_symlink(fs::absolute("data/local/a"), "data/local/link_to_file");
  fs::create_symlink(fs::absolute("elsewhere"), "data/link_to_folder");
  fs::create_symlink(fs::absolute("elsewhere/local"), "data/local/link_to_folder");
  fs::create_symlink("nowhere", "data/dangling");

  CapturedOutput output;
  EXPECT_EQ(get_owned_files_size(), 1111);
  EXPECT_EQ(get_shared_files_size(), 1110000);
  EXPECT_EQ(output.lines(), Lines{});
}

TEST_F(StorageTest, DataTotalsAreZeroWithoutADataFolder) {
  write_file("local/a", 10);
  write_file("other/x", 10);
  CapturedOutput output;
  EXPECT_EQ(get_owned_files_size(), 0);
  EXPECT_EQ(get_shared_files_size(), 0);
  EXPECT_EQ(output.lines(), Lines{});
}

TEST_F(StorageTest, DataTotalsReadTheWorkingDirectoryNotTheProgramFolder) {
  write_file(program_folder() / "data" / "local" / "a", 7);
  write_file(program_folder() / "data" / "3" / "x", 7);
  write_file("data/local/a", 3);
  write_file("data/3/x", 5);
  EXPECT_EQ(get_owned_files_size(), 3);
  EXPECT_EQ(get_shared_files_size(), 5);
}

// A temporary folder in memory-backed storage, where sparse files can claim exabytes.
class SparseFolder {
 public:
  SparseFolder() {
    std::string pattern = "/dev/shm/velquorra-sparse-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  SparseFolder(const SparseFolder&) = delete;
  SparseFolder& operator=(const SparseFolder&) = delete;
  ~SparseFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST_F(StorageTest, DataTotalsStopAtTheLargestCountInsteadOfWrapping) {
  const SparseFolder folder;
  if (folder.path().empty()) GTEST_SKIP() << "no /dev/shm to hold sparse files";
  fs::current_path(folder.path());  // the fixture restores the working directory
  constexpr std::uintmax_t kQuarterOfRange = std::uintmax_t{1} << 61;
  for (const char* name : {"data/1/a", "data/2/b", "data/3/c", "data/4/d", "data/local/e"}) {
    write_file(name, 0);
    std::error_code error;
    fs::resize_file(name, kQuarterOfRange, error);
    if (error) GTEST_SKIP() << "the file system refuses sparse files of 2^61 bytes: " << error.message();
  }
  EXPECT_EQ(get_shared_files_size(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(get_owned_files_size(), static_cast<std::int64_t>(kQuarterOfRange));
}

// --- Size of one owned item's data file ----------------------------------------------------

TEST_F(StorageTest, OwnedFileSizeReadsTheDataFileInTheWorkingDirectory) {
  struct Case {
    const char* name;
    const char* file_in_working_directory;  // nullptr: none
    std::size_t file_size;
    std::int64_t expected;
    Lines printed;
  };
  const Case cases[] = {
      {"doc", "data/local/doc.aes", 321, 321, {}},
      {"empty", "data/local/empty.aes", 0, 0, {}},
      {"gone", nullptr, 0, 0, {"#Warning: database contains missing file: data/local/gone.aes"}},
      // Only the working directory counts, not the program folder (which holds this one's file).
      {"elsewhere", nullptr, 0, 0, {"#Warning: database contains missing file: data/local/elsewhere.aes"}},
      // A name that would lead out of data/local reads nothing, even where a file stands.
      {"../escape", "data/escape.aes", 55, 0, {"#Error: item name contains a slash: ../escape"}},
      {"..", "data/local/...aes", 55, 0, {"#Error: item name is not a file name: .."}},
      // A stored name with control characters is refused, and shown escaped.
      {"a\nb", "data/local/a\nb.aes", 55, 0, {"#Error: item name contains a control character: a\\nb"}},
      {"\x1b]0;t\x07\r\x7f",
       "data/local/\x1b]0;t\x07\r\x7f.aes",
       55,
       0,
       {"#Error: item name contains a control character: \\x1b]0;t\\x07\\r\\x7f"}},
  };
  write_file(program_folder() / "data" / "local" / "elsewhere.aes", 99);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = add_item(c.name);
    if (c.file_in_working_directory != nullptr) write_file(c.file_in_working_directory, c.file_size);
    CapturedOutput output;
    EXPECT_EQ(get_owned_file_size(id), c.expected);
    EXPECT_EQ(output.lines(), c.printed);
  }
}

TEST_F(StorageTest, OwnedFileSizeOfAnUnknownItemIsZeroWithoutALine) {
  write_file("data/local/doc.aes", 10);
  const std::int64_t id = add_item("doc");
  CapturedOutput output;
  EXPECT_EQ(get_owned_file_size(id + 1), 0);
  EXPECT_EQ(get_owned_file_size(0), 0);
  EXPECT_EQ(output.lines(), Lines{});
}

// --- The swicharoo candidate ---------------------------------------------------------------

constexpr std::string_view kOtherKey = "30820122-other-node";
constexpr std::string_view kThirdKey = "30820122-third-node";

TEST_F(StorageTest, CandidateSearchFindsNothingWithoutOwnedItems) {
  add_node(kOtherKey);
  CapturedOutput output;
  CapturedLog log;
  EXPECT_EQ(get_valid_dataid_needing_finger_for_swicharoo(100, kOtherKey, "their-item"), 0);
  EXPECT_EQ(output.lines(), Lines{});
  EXPECT_EQ(log.lines(), Lines{});
}

TEST_F(StorageTest, CandidateSearchPassesOverItemsThatWantNoFingerFromThePeer) {
  const std::int64_t other = add_node(kOtherKey);
  const std::int64_t third = add_node(kThirdKey);
  // Held by the other node already, though it wants more fingers.
  const std::int64_t held = add_item("held");
  insert_finger(other, held);
  // Has the one finger it wants.
  const std::int64_t satisfied = add_item("satisfied", 1);
  insert_finger(third, satisfied);
  // Wants none at all.
  add_item("unwanted", 0);
  // Its data file is missing from the program folder (one in the working directory is no help).
  add_item("fileless");
  write_file("data/local/fileless.aes", 10);
  // Its name would lead out of data/local, where a file stands.
  add_item("../escape");
  write_file(program_folder() / "data" / "escape.aes", 10);
  for (const char* name : {"held", "satisfied", "unwanted"}) write_program_data_file(name, 10);

  CapturedOutput output;
  CapturedLog log;
  EXPECT_EQ(get_valid_dataid_needing_finger_for_swicharoo(10, kOtherKey, "their-item"), 0);
  EXPECT_EQ(output.lines(), Lines{});
  EXPECT_EQ(log.lines(), Lines{});
}

TEST_F(StorageTest, CandidateSearchNeverOffersAnItemThePeerHolds) {
  const std::int64_t other = add_node(kOtherKey);
  const std::int64_t free_item = add_item("free");
  for (const char* name : {"held-1", "held-2", "held-3"}) insert_finger(other, add_item(name));
  for (const char* name : {"free", "held-1", "held-2", "held-3"}) write_program_data_file(name, 10);

  std::set<std::int64_t> offered;
  for (int search = 0; search < 20; ++search) {
    offered.insert(get_valid_dataid_needing_finger_for_swicharoo(10, kOtherKey, "their-item"));
  }
  EXPECT_EQ(offered, std::set<std::int64_t>{free_item});
}

TEST_F(StorageTest, CandidateSearchOffersAnItemThatStillWantsFingers) {
  add_node(kOtherKey);
  const std::int64_t third = add_node(kThirdKey);
  // Two fingers wanted, one held (by a third node): one more is welcome from the other node.
  const std::int64_t item = add_item("doc", 2);
  insert_finger(third, item);
  write_program_data_file("doc", 100);

  CapturedOutput output;
  EXPECT_EQ(get_valid_dataid_needing_finger_for_swicharoo(100, kOtherKey, "their-item"), item);
  // A peer that is not registered holds nothing yet.
  EXPECT_EQ(get_valid_dataid_needing_finger_for_swicharoo(100, "30820122-unknown-node", "their-item"), item);
  EXPECT_EQ(output.lines(), Lines{});
  // The third node holds it already.
  EXPECT_EQ(get_valid_dataid_needing_finger_for_swicharoo(100, kThirdKey, "their-item"), 0);
}

TEST_F(StorageTest, CandidateSearchWeighsTheProgramFolderDataFileAgainstTheirs) {
  add_node(kOtherKey);
  set_text_setting("swicharoo_policy", "MAX_DOUBLE");
  set_int_setting("swicharoo_minsize_accept_all", 1);
  const std::int64_t item = add_item("doc");
  write_program_data_file("doc", 100);
  write_file("data/local/doc.aes", 1000);  // the working directory's copy does not count here

  CapturedOutput output;
  CapturedLog log;
  EXPECT_EQ(get_valid_dataid_needing_finger_for_swicharoo(200, kOtherKey, "their-item"), item);
  EXPECT_EQ(get_valid_dataid_needing_finger_for_swicharoo(201, kOtherKey, "their-item"), 0);
  EXPECT_EQ(output.lines(), Lines{});
  EXPECT_EQ(log.lines(), Lines{});
}

// Every item qualifies, so the first draw decides: each of the three must come up about a third of
// the time, whatever gaps deleted rows left between their ids. A draw that favoured the first or
// the last row of the table, or an id next to a gap, or never reached one, would leave an item far
// below its share (below 50 of 300 is six standard deviations off).
TEST_F(StorageTest, CandidateSearchDrawsEveryItemAlike) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> ids;  // the items' ids; none keeps the ids the table gives
  };
  const std::vector<Case> cases = {
      {"ids in a row", {}},
      {"gaps between the ids", {3, 7, 10}},
      {"ids that are almost all gaps", {1, 4'000'000'000'000, 9'000'000'000'000'000'000}},
  };
  add_node(kOtherKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::update("DELETE FROM data_owned");
    std::map<std::int64_t, int> offers;
    const std::vector<std::string> names = {"first", "middle", "last"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::int64_t id = add_item(names[i]);
      if (!c.ids.empty()) {
        db::update("UPDATE data_owned SET id = ? WHERE id = ?", {c.ids[i], id});
        id = c.ids[i];
      }
      offers[id] = 0;
      write_program_data_file(names[i], 10);
    }
    for (int search = 0; search < 300; ++search) {
      ++offers[get_valid_dataid_needing_finger_for_swicharoo(10, kOtherKey, "their-item")];
    }
    ASSERT_EQ(offers.size(), 3U) << "an id outside the table was offered, or none";
    for (const auto& [item, count] : offers) EXPECT_GE(count, 50) << "item " << item;
  }
}

// Without a size limit every file of theirs is too big, so all 49 attempts reach the acceptance and
// are refused. The settings (and the walk of the data folder) are read once per search: the missing
// setting is reported once, not once per attempt.
TEST_F(StorageTest, CandidateSearchReadsTheSettingsOncePerSearch) {
  add_node(kOtherKey);
  for (const char* name : {"a", "b"}) {
    add_item(name);
    write_program_data_file(name, 10);
  }
  db::update("DELETE FROM configuration_int WHERE name = 'swicharoo_file_maxsize_kb'");

  CapturedOutput output;
  EXPECT_EQ(get_valid_dataid_needing_finger_for_swicharoo(1, kOtherKey, "their-item"), 0);
  EXPECT_EQ(output.lines(), Lines{"#WARNING, could not find information in config file, uses default value[ None ], "
                                  "entry missing= swicharoo_file_maxsize_kb"});
}

}  // namespace
}  // namespace velquorra::database_query
