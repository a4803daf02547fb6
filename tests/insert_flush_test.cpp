// Which flushes an insertion makes, and when: the one commit that records a version is flushed
// after the version's content, and a failure of that flush is the insertion's failure.
//
// This test program interposes fsync and fdatasync: each call is logged with the file it reaches,
// and a test may make the next flush of the node database or its journal fail with EIO. The call
// itself passes through otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/flush_interposer.hpp"
#include "support/node_folder.hpp"
#include "support/open_files.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/insert_data.hpp"

namespace {

using velquorra::testing::path_of;

// What a logged flush reached.
enum class Flushed {
  kPendingFile,   // a pending version's content
  kNodeDatabase,  // ostrelle.db or its journal
  kOther,         // a folder
};

struct FlushLog {
  std::string node_database_path;  // absolute and canonical, as /proc names open files
  bool fail_next_node_database_flush = false;
  std::vector<Flushed> flushes;
};

FlushLog flush_log;

Flushed what_is_flushed(int fd) {
  const std::string path = path_of(fd);
  if (path.find("/.pending/") != std::string::npos) return Flushed::kPendingFile;
  const std::string& database = flush_log.node_database_path;
  if (!database.empty() && path.starts_with(database) &&
      (path.size() == database.size() || path.substr(database.size()) == "-journal")) {
    return Flushed::kNodeDatabase;
  }
  return Flushed::kOther;
}

// Logs the flush of `fd`; true, once, when it is to fail.
bool log_and_fail(int fd) {
  const Flushed flushed = what_is_flushed(fd);
  flush_log.flushes.push_back(flushed);
  if (flushed != Flushed::kNodeDatabase || !flush_log.fail_next_node_database_flush) return false;
  flush_log.fail_next_node_database_flush = false;
  errno = EIO;
  return true;
}

}  // namespace

bool velquorra::testing::flush_is_to_fail(int fd) { return log_and_fail(fd); }

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;

constexpr std::string_view kItem = "item";

void write_file(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

std::int64_t data_version(std::string_view name) {
  const std::optional<Value> version =
      database_connection::query_one("SELECT data_version FROM data_owned WHERE name = ?", {std::string(name)});
  return version ? std::get<std::int64_t>(*version) : 0;
}

class InsertFlushTest : public testing::NodeFolderTest {
 protected:
  InsertFlushTest() {
    create_node_database();
    flush_log = FlushLog{};
    flush_log.node_database_path = fs::canonical(database_path()).string();
  }
  ~InsertFlushTest() override { flush_log = FlushLog{}; }

  [[nodiscard]] bool pending_folder_is_empty() const {
    const fs::path pending = program_folder() / "data" / "local" / ".pending";
    return !fs::exists(pending) || fs::is_empty(pending);
  }
};

struct FlushCase {
  const char* label;
  bool existing_item;
  bool fail_the_commit;  // the first flush of the node database fails
};

constexpr FlushCase kFlushCases[] = {
    {"new item", false, false},
    {"new version", true, false},
    {"new item whose commit cannot be flushed", false, true},
    {"new version whose commit cannot be flushed", true, true},
};

// The counter reservation of a new version is committed unflushed; the node database is flushed
// only by the commit that records the version, after the version's content is on disk, and that
// flush is checked: should it fail, the item keeps what it had and nothing waits for recovery.
TEST_F(InsertFlushTest, NodeDatabaseIsFlushedOnlyAfterTheVersionsContent) {
  write_file("previous", "previous version");
  write_file("next", "next version");
  for (const FlushCase& c : kFlushCases) {
    SCOPED_TRACE(c.label);
    database_connection::update("DELETE FROM data_owned");
    if (c.existing_item) {
      const CapturedOutput quiet;
      ASSERT_TRUE(insert_our_data(kItem, ".", "previous"));
    }
    flush_log.flushes.clear();
    flush_log.fail_next_node_database_flush = c.fail_the_commit;

    bool inserted = false;
    {
      const CapturedOutput quiet;
      try {
        inserted = insert_our_data(kItem, ".", "next");
        EXPECT_FALSE(c.fail_the_commit) << "the failed flush went unnoticed";
      } catch (const DatabaseError& error) {
        EXPECT_TRUE(c.fail_the_commit) << error.what();
      }
    }

    const std::vector<Flushed>& flushes = flush_log.flushes;
    const auto content = std::ranges::find(flushes, Flushed::kPendingFile) - flushes.begin();
    const auto first_database = std::ranges::find(flushes, Flushed::kNodeDatabase) - flushes.begin();
    ASSERT_LT(content, std::ssize(flushes)) << "the content was never flushed";
    ASSERT_LT(first_database, std::ssize(flushes)) << "the commit was never flushed";
    EXPECT_LT(content, first_database) << "the node database was flushed before the version was written";
    EXPECT_FALSE(flush_log.fail_next_node_database_flush);

    const std::int64_t expected_version = (c.existing_item ? 1 : 0) + (c.fail_the_commit ? 0 : 1);
    EXPECT_EQ(inserted, !c.fail_the_commit);
    EXPECT_EQ(data_version(kItem), expected_version);
    EXPECT_TRUE(pending_folder_is_empty());
  }
}

}  // namespace
}  // namespace velquorra::insert_data
