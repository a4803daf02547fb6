// Insertions killed at chosen instants, stopped halfway, raced by a second process, and met by a
// failing disk; the folders they create.
//
// This test program interposes write, fsync, fdatasync and rename: a child process arms one of
// them, and the call that reaches a pending version's file kills (or stops) the child right
// there. A test may also make the next flush of one chosen file or folder fail with EIO. Every
// other call passes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "insert_data/pending_version.hpp"
#include "internal/hex.hpp"
#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "support/open_files.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/insert_data.hpp"

namespace {

using velquorra::testing::path_of;

// Where an armed child ends or pauses.
enum class Point {
  kNone,
  kWhileWriting,  // half of the second write of the pending file has reached it
  kAfterFlush,    // the pending file is flushed; its row is not committed
  kBeforeRename,  // the row is committed; the pending file is not renamed
  kAfterRename,   // the new version is in place
};

// What the next flush that fails with EIO flushes.
enum class Flush {
  kNone,
  kPendingFile,    // a pending version's content
  kPendingFolder,  // data/local/.pending
  kLocalFolder,    // data/local
  kDataFolder,     // data
  kProgramFolder,  // the program folder
};

Point armed = Point::kNone;
int armed_signal = SIGKILL;
int pending_writes = 0;
Flush failing_flush = Flush::kNone;
std::string program_folder_path;  // absolute and canonical, as /proc names open files

bool is_pending_file(int fd) { return path_of(fd).find("/.pending/") != std::string::npos; }

bool flushes(int fd, Flush what) {
  const std::string path = path_of(fd);
  switch (what) {
    case Flush::kNone:
      return false;
    case Flush::kPendingFile:
      return path.find("/.pending/") != std::string::npos;
    case Flush::kPendingFolder:
      return path == program_folder_path + "/data/local/.pending";
    case Flush::kLocalFolder:
      return path == program_folder_path + "/data/local";
    case Flush::kDataFolder:
      return path == program_folder_path + "/data";
    case Flush::kProgramFolder:
      return path == program_folder_path;
  }
  return false;
}

// True, once, for the flush that is to fail.
bool fails_now(int fd) {
  if (!flushes(fd, failing_flush)) return false;
  failing_flush = Flush::kNone;
  errno = EIO;
  return true;
}

bool is_pending_path(const char* path) { return std::string_view(path).find("/.pending/") != std::string_view::npos; }

void hit() { ::raise(armed_signal); }

template <class Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static auto* const real = next_definition<ssize_t(int, const void*, size_t)>("write");
  if (armed == Point::kWhileWriting && count > 1 && is_pending_file(fd) && ++pending_writes == 2) {
    const ssize_t written = real(fd, buffer, count / 2);
    hit();
    return written;
  }
  return real(fd, buffer, count);
}

extern "C" int fsync(int fd) {
  static auto* const real = next_definition<int(int)>("fsync");
  if (fails_now(fd)) return -1;
  const int result = real(fd);
  if (armed == Point::kAfterFlush && is_pending_file(fd)) hit();
  return result;
}

extern "C" int fdatasync(int fd) {
  static auto* const real = next_definition<int(int)>("fdatasync");
  if (fails_now(fd)) return -1;
  const int result = real(fd);
  if (armed == Point::kAfterFlush && is_pending_file(fd)) hit();
  return result;
}

extern "C" int rename(const char* from, const char* to) {
  static auto* const real = next_definition<int(const char*, const char*)>("rename");
  if (armed == Point::kBeforeRename && is_pending_path(from)) hit();
  const int result = real(from, to);
  if (armed == Point::kAfterRename && is_pending_path(from)) hit();
  return result;
}

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using encryption::CipherHelper;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

constexpr std::string_view kItem = "item";

void write_file(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::int64_t integer(const Value& value) { return std::get<std::int64_t>(value); }

// The row's columns that say how to read the data file.
struct OwnedRow {
  Bytes key;
  std::int64_t iv = 0;
  std::int64_t next_safe_iv = 0;
  std::int64_t data_version = 0;
};

std::optional<OwnedRow> owned_row(std::string_view name) {
  const auto rows = database_connection::query_all(
      "SELECT key, iv, next_safe_iv, data_version FROM data_owned WHERE name = ?", {std::string(name)});
  if (rows.empty()) return std::nullopt;
  const Row& row = rows.front();
  return OwnedRow{internal::hex_decode(std::get<std::string>(row[0])), integer(row[1]), integer(row[2]),
                  integer(row[3])};
}

// Counter values a content of `length` bytes takes, with its random prefix.
std::int64_t blocks_of(std::size_t length) { return static_cast<std::int64_t>((length + 8 + 15) / 16); }

// Runs `work` in a child process whose console goes nowhere; returns its wait status.
template <class Work>
pid_t start_child(Point point, int signal, Work work) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::ostringstream ignored;
    console::set_output(ignored);
    armed = point;
    armed_signal = signal;
    try {
      work();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  return child;
}

int wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void insert_quietly(std::string_view name, std::string_view file) {
  const CapturedOutput quiet;
  ASSERT_TRUE(insert_our_data(name, ".", file));
}

class InsertCrashTest : public testing::NodeFolderTest {
 protected:
  InsertCrashTest() { create_node_database(); }

  [[nodiscard]] fs::path data_file(std::string_view name) const {
    return program_folder() / "data" / "local" / (std::string(name) + ".aes");
  }

  [[nodiscard]] Lines pending_files() const {
    Lines names;
    const fs::path pending = program_folder() / "data" / "local" / ".pending";
    if (!fs::exists(pending)) return names;
    for (const auto& entry : fs::directory_iterator(pending)) names.push_back(entry.path().filename().string());
    return names;
  }

  // The content the item's data file holds, read the way its row says.
  [[nodiscard]] std::string content_on_disk(std::string_view name) const {
    const OwnedRow row = owned_row(name).value();
    const std::string encrypted = files::read_whole(data_file(name));
    const Bytes plain = CipherHelper(row.key, row.iv).decrypt(as_bytes(encrypted), true);
    return std::string(plain.begin(), plain.end());
  }
};

struct CrashCase {
  const char* label;
  Point point;
  bool new_item;
  bool expect_new_content;
  const char* warning;  // the recovery's line; "" when there is nothing to repair
};

constexpr CrashCase kCrashCases[] = {
    {"update killed while writing", Point::kWhileWriting, false, false,
     "#Warning: the interrupted insertion of item was undone: the item keeps its previous version"},
    {"update killed after the flush", Point::kAfterFlush, false, false,
     "#Warning: the interrupted insertion of item was undone: the item keeps its previous version"},
    {"update killed between commit and rename", Point::kBeforeRename, false, true,
     "#Warning: the interrupted insertion of item was completed: its recorded version is in place"},
    {"update killed after the rename", Point::kAfterRename, false, true, ""},
    {"new item killed while writing", Point::kWhileWriting, true, false,
     "#Warning: the interrupted insertion of the new item ("},
    {"new item killed after the flush", Point::kAfterFlush, true, false,
     "#Warning: the interrupted insertion of the new item ("},
    {"new item killed between commit and rename", Point::kBeforeRename, true, true,
     "#Warning: the interrupted insertion of item was completed: its recorded version is in place"},
    {"new item killed after the rename", Point::kAfterRename, true, true, ""},
};

// After a kill at any of these instants, recovery leaves the row and the data file in agreement:
// the previous content (or no item) when the new version was not committed, the new one when it
// was; and no pending file.
TEST_F(InsertCrashTest, RecoveryAfterAKillLeavesRowAndFileInAgreement) {
  const std::string previous(70000, 'p');
  const std::string next(90000, 'n');
  for (const CrashCase& c : kCrashCases) {
    SCOPED_TRACE(c.label);
    database_connection::update("DELETE FROM data_owned");
    fs::remove_all(program_folder() / "data");
    write_file("previous", previous);
    write_file("next", next);
    if (!c.new_item) insert_quietly(kItem, "previous");
    const std::optional<OwnedRow> before = owned_row(kItem);

    const pid_t child = start_child(c.point, SIGKILL, [] { static_cast<void>(insert_our_data(kItem, ".", "next")); });
    const int status = wait_for(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed: " << status;

    CapturedOutput output;
    recover_owned_data();
    const Lines lines = output.lines();
    if (*c.warning == '\0') {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines.front().starts_with(c.warning)) << lines.front();
    }
    EXPECT_TRUE(pending_files().empty());

    const std::optional<OwnedRow> after = owned_row(kItem);
    if (c.new_item && !c.expect_new_content) {
      EXPECT_FALSE(after.has_value());
      EXPECT_FALSE(fs::exists(data_file(kItem)));
      continue;
    }
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(content_on_disk(kItem), c.expect_new_content ? next : previous);
    EXPECT_EQ(after->data_version, c.new_item ? 1 : (c.expect_new_content ? 2 : 1));
    if (before) {
      EXPECT_GE(after->next_safe_iv, before->next_safe_iv + blocks_of(next.size()))
          << "the killed version's counter values stay used";
    }
  }
}

// The next insertion of the item recovers it first, then writes its own version.
TEST_F(InsertCrashTest, NextInsertionOfTheItemRecoversItFirst) {
  write_file("v1", "first");
  write_file("v2", "second");
  write_file("v3", "third");
  insert_quietly(kItem, "v1");
  const std::string first_file = files::read_whole(data_file(kItem));
  const pid_t child =
      start_child(Point::kBeforeRename, SIGKILL, [] { static_cast<void>(insert_our_data(kItem, ".", "v2")); });
  ASSERT_TRUE(WIFSIGNALED(wait_for(child)));
  ASSERT_EQ(owned_row(kItem)->data_version, 2);
  ASSERT_EQ(files::read_whole(data_file(kItem)), first_file) << "the row of version 2 beside the file of version 1";

  CapturedOutput output;
  ASSERT_TRUE(insert_our_data(kItem, ".", "v3"));
  EXPECT_EQ(output.lines(), (Lines{"Insert new/update data:", "Name: item", "Folder: .", "File: v3",
                                   "#Warning: the interrupted insertion of item was completed: its recorded "
                                   "version is in place"}));
  EXPECT_EQ(owned_row(kItem)->data_version, 3);
  EXPECT_EQ(content_on_disk(kItem), "third");
  EXPECT_TRUE(pending_files().empty());
}

// Recovery of the whole node prints one line per repaired item, in the order of the items' ids,
// however many abandoned versions an item has.
TEST_F(InsertCrashTest, RecoveryReportsEachRepairedItemOnce) {
  write_file("v1", "first");
  write_file("v2", "second");
  for (const char* name : {"a", "b", "c"}) insert_quietly(name, "v1");
  const struct {
    const char* name;
    Point point;
  } kKills[] = {{"c", Point::kAfterFlush}, {"a", Point::kBeforeRename}, {"c", Point::kWhileWriting}};
  for (const auto& kill : kKills) {
    const std::string name = kill.name;
    const pid_t child =
        start_child(kill.point, SIGKILL, [name] { static_cast<void>(insert_our_data(name, ".", "v2")); });
    ASSERT_TRUE(WIFSIGNALED(wait_for(child)));
  }
  // The second kill of c recovered the first when it started; a copy stands for a second one.
  ASSERT_EQ(pending_files().size(), 2u);
  const fs::path pending = program_folder() / "data" / "local" / ".pending";
  for (const std::string& file : pending_files()) {
    if (file.starts_with(pending_tag("c", {}, 0).item)) {
      fs::copy_file(pending / file, pending / (file.substr(0, file.size() - 12) + "0123456789ab"));
    }
  }
  ASSERT_EQ(pending_files().size(), 3u);

  CapturedOutput output;
  recover_owned_data();
  EXPECT_EQ(output.lines(),
            (Lines{"#Warning: the interrupted insertion of a was completed: its recorded version is in place",
                   "#Warning: the interrupted insertion of c was undone: the item keeps its previous version"}));
  EXPECT_TRUE(pending_files().empty());
  EXPECT_EQ(content_on_disk("a"), "second");
  EXPECT_EQ(content_on_disk("b"), "first");
  EXPECT_EQ(content_on_disk("c"), "first");
}

// A version that a live insertion is still writing is not recovery's to touch, and with nothing
// to repair recovery prints nothing.
TEST_F(InsertCrashTest, RecoveryLeavesALiveInsertionAlone) {
  write_file("v1", "first");
  write_file("v2", "second");
  insert_quietly(kItem, "v1");
  const pid_t child = start_child(Point::kAfterFlush, SIGSTOP, [] {
    if (!insert_our_data(kItem, ".", "v2")) ::_exit(4);
  });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(pending_files().size(), 1u);

  {
    CapturedOutput output;
    recover_owned_data();
    EXPECT_TRUE(output.lines().empty());
  }
  EXPECT_EQ(pending_files().size(), 1u);

  ASSERT_EQ(::kill(child, SIGCONT), 0);
  status = wait_for(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(content_on_disk(kItem), "second");
  EXPECT_TRUE(pending_files().empty());
}

// A process stopped between its commit and its rename holds the data folder: a second process's
// newer version cannot be committed and renamed before it, and then be replaced by the late one.
TEST_F(InsertCrashTest, LateRenameNeverReplacesANewerVersion) {
  write_file("v1", "first");
  write_file("older", "older version");
  write_file("newer", "newer version");
  insert_quietly(kItem, "v1");
  const pid_t older = start_child(Point::kBeforeRename, SIGSTOP, [] {
    if (!insert_our_data(kItem, ".", "older")) ::_exit(4);
  });
  int status = 0;
  ASSERT_EQ(::waitpid(older, &status, WUNTRACED), older);
  ASSERT_TRUE(WIFSTOPPED(status));

  const pid_t newer = start_child(Point::kNone, SIGKILL, [] {
    if (!insert_our_data(kItem, ".", "newer")) ::_exit(4);
  });
  // Give the newer insertion time to reach the point where it waits for the older one.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::kill(older, SIGCONT), 0);
  for (const pid_t child : {older, newer}) {
    status = wait_for(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(owned_row(kItem)->data_version, 3);
  EXPECT_EQ(content_on_disk(kItem), "newer version");
  EXPECT_TRUE(pending_files().empty());
}

// Two processes writing versions of one item at once: every version gets counter values of its
// own (the row's next_safe_iv ends exactly past all of them), every commit counts, and the file on
// disk is the version the row describes.
TEST_F(InsertCrashTest, TwoProcessesInsertingOneItemNeverShareKeystream) {
  constexpr int kVersionsEach = 12;
  constexpr std::size_t kLength = 3000;
  write_file("v1", std::string(kLength, '0'));
  insert_quietly(kItem, "v1");
  const OwnedRow first = owned_row(kItem).value();

  std::vector<pid_t> children;
  for (const char writer : {'a', 'b'}) {
    const std::string file(1, writer);
    write_file(file, std::string(kLength, writer));
    children.push_back(start_child(Point::kNone, SIGKILL, [file] {
      for (int i = 0; i < kVersionsEach; ++i) {
        if (!insert_our_data(kItem, ".", file)) ::_exit(4);
      }
    }));
  }
  for (const pid_t child : children) {
    const int status = wait_for(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const OwnedRow last = owned_row(kItem).value();
  EXPECT_EQ(last.data_version, 1 + 2 * kVersionsEach);
  EXPECT_EQ(last.next_safe_iv, first.next_safe_iv + 2 * kVersionsEach * blocks_of(kLength));
  EXPECT_EQ(last.next_safe_iv, last.iv + blocks_of(kLength)) << "the last version reserved last";
  const std::string content = content_on_disk(kItem);
  EXPECT_TRUE(content == std::string(kLength, 'a') || content == std::string(kLength, 'b'));
  EXPECT_TRUE(pending_files().empty());
}

// Two processes inserting the same new item: both succeed, one as the item's first version and
// the other as its second, under the one key that the row keeps.
TEST_F(InsertCrashTest, TwoProcessesCreatingOneItemGiveTwoVersions) {
  write_file("a", "from a");
  write_file("b", "from b");
  std::vector<pid_t> children;
  for (const char* file : {"a", "b"}) {
    children.push_back(start_child(Point::kNone, SIGKILL, [file] {
      if (!insert_our_data(kItem, ".", file)) ::_exit(4);
    }));
  }
  for (const pid_t child : children) {
    const int status = wait_for(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(owned_row(kItem)->data_version, 2);
  const std::string content = content_on_disk(kItem);
  EXPECT_TRUE(content == "from a" || content == "from b") << content;
  EXPECT_TRUE(pending_files().empty());
}

struct FlushCase {
  const char* label;
  Flush failing;
  bool fresh_node;            // no data folder yet
  bool existing_item;         // the item has a previous version
  bool new_version_in_place;  // the flush failed after the rename
  // The FileError's text is `before`, the program folder, `after` and ": Input/output error";
  // a pending file's random name follows `after` when not `exact`.
  const char* before;
  const char* after;
  bool exact;
};

constexpr std::string_view kFlush = "cannot flush ";
constexpr std::string_view kInPlace = "cannot flush the folder of ";
constexpr std::string_view kItemInPlace = "/data/local/item.aes, which has its new content already";

const FlushCase kFlushCases[] = {
    {"pending file of an update", Flush::kPendingFile, false, true, false, kFlush.data(), "/data/local/.pending/",
     false},
    {"pending file of a new item", Flush::kPendingFile, false, false, false, kFlush.data(), "/data/local/.pending/",
     false},
    {"pending folder of an update", Flush::kPendingFolder, false, true, false, kFlush.data(), "/data/local/.pending",
     true},
    {"pending folder of a new item", Flush::kPendingFolder, false, false, false, kFlush.data(), "/data/local/.pending",
     true},
    {"data/local after the rename of an update", Flush::kLocalFolder, false, true, true, kInPlace.data(),
     kItemInPlace.data(), true},
    {"data/local after the rename of a new item", Flush::kLocalFolder, false, false, true, kInPlace.data(),
     kItemInPlace.data(), true},
    {"program folder, after data is made", Flush::kProgramFolder, true, false, false, kFlush.data(), "", true},
    {"data, after data/local is made", Flush::kDataFolder, true, false, false, kFlush.data(), "/data", true},
    {"data/local, after .pending is made", Flush::kLocalFolder, true, false, false, kFlush.data(), "/data/local", true},
};

// A flush that fails ends the insertion with the file-system error. Before the commit the item
// keeps its previous version (a new item stays absent); after the rename the new version is in
// place and the error says so. Nothing is left for recovery, and the next insertion succeeds.
TEST_F(InsertCrashTest, FailedFlushEndsTheInsertionAndKeepsAReadableState) {
  program_folder_path = fs::canonical(program_folder()).string();
  write_file("previous", "previous version");
  write_file("next", "next version");
  write_file("later", "later version");
  for (const FlushCase& c : kFlushCases) {
    SCOPED_TRACE(c.label);
    database_connection::update("DELETE FROM data_owned");
    fs::remove_all(program_folder() / "data");
    if (!c.fresh_node) insert_quietly("other", "previous");
    if (c.existing_item) insert_quietly(kItem, "previous");

    failing_flush = c.failing;
    {
      const CapturedOutput quiet;
      try {
        static_cast<void>(insert_our_data(kItem, ".", "next"));
        ADD_FAILURE() << "no error";
      } catch (const FileError& error) {
        const std::string message = error.what();
        const std::string start = c.before + program_folder().string() + c.after;
        constexpr std::string_view kReason = ": Input/output error";
        if (c.exact) {
          EXPECT_EQ(message, start + std::string(kReason));
        } else {
          EXPECT_TRUE(message.starts_with(start) && message.ends_with(kReason)) << message;
        }
      }
    }
    EXPECT_EQ(failing_flush, Flush::kNone) << "the flush was never made";
    failing_flush = Flush::kNone;
    EXPECT_TRUE(pending_files().empty());
    if (c.fresh_node) {
      EXPECT_FALSE(fs::exists(program_folder() / "data")) << "the folders just made go again, to be made anew";
    }

    if (c.new_version_in_place) {
      EXPECT_EQ(content_on_disk(kItem), "next version");
    } else if (c.existing_item) {
      EXPECT_EQ(content_on_disk(kItem), "previous version");
      EXPECT_EQ(owned_row(kItem)->data_version, 1);
    } else {
      EXPECT_FALSE(owned_row(kItem).has_value());
      EXPECT_FALSE(fs::exists(data_file(kItem)));
    }
    {
      CapturedOutput output;
      recover_owned_data();
      EXPECT_TRUE(output.lines().empty()) << "nothing to repair";
    }
    insert_quietly(kItem, "later");
    EXPECT_EQ(content_on_disk(kItem), "later version");
    EXPECT_TRUE(pending_files().empty());
  }
}

// Sets the process's umask while it lives.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The folders an insertion creates are its owner's alone, whatever the umask; a folder that was
// there keeps its mode.
TEST_F(InsertCrashTest, NewDataFoldersAreOwnerOnlyWhateverTheUmask) {
  write_file("content", "content");
  const fs::path data = program_folder() / "data";
  const struct {
    const char* label;
    mode_t umask;
    bool data_exists;  // made beforehand with mode 0755
  } cases[] = {
      {"umask 000", 0, false},
      {"umask 022", 022, false},
      {"umask 000, data there already", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    database_connection::update("DELETE FROM data_owned");
    fs::remove_all(data);
    {
      const ScopedUmask mask(c.umask);
      if (c.data_exists) {
        ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
      }
      insert_quietly(kItem, "content");
    }
    EXPECT_EQ(mode_of(data), c.data_exists ? 0755 : 0700);
    EXPECT_EQ(mode_of(data / "local"), 0700);
    EXPECT_EQ(mode_of(data / "local" / ".pending"), 0700);
    EXPECT_EQ(content_on_disk(kItem), "content");
  }
}

}  // namespace
}  // namespace velquorra::insert_data

namespace velquorra::insert_data {
namespace {

// Every file under `top` that is no folder, by its path relative to `top`, with a digest of its
// content (short enough for a failure message to stay readable).
std::map<std::string, std::size_t> files_under(const fs::path& top) {
  std::map<std::string, std::size_t> found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_directory()) {
      found.emplace(entry.path().lexically_relative(top).string(), std::hash<std::string>{}(files::read_whole(entry)));
    }
  }
  return found;
}

// A folder insertion killed while its version is being written leaves no plaintext anywhere: the
// working directory, base folder included, holds what it held, and the only new file is the
// pending version, which is the archive encrypted under the item's key from the reserved nonce.
TEST_F(InsertCrashTest, KilledFolderInsertionLeavesNoPlaintext) {
  fs::create_directories("base/tree/sub");
  write_file("base/tree/a.txt", "alpha");
  std::mt19937 generator(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(generator());
  write_file("base/tree/sub/noise", noise);
  {
    const CapturedOutput quiet;
    insert_folder(kItem, "base", "tree", ".");
  }
  const OwnedRow before = owned_row(kItem).value();
  const auto working_directory_before = files_under(working_directory());
  auto program_folder_before = files_under(program_folder());

  const pid_t child = start_child(Point::kWhileWriting, SIGKILL, [] { insert_folder(kItem, "base", "tree", "."); });
  const int status = wait_for(child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed: " << status;

  EXPECT_EQ(files_under(working_directory()), working_directory_before);
  const Lines pending = pending_files();
  ASSERT_EQ(pending.size(), 1u);
  auto program_folder_after = files_under(program_folder());
  program_folder_after.erase("data/local/.pending/" + pending.front());
  // The node database took the reservation; every other file is as it was.
  program_folder_before.erase("ostrelle.db");
  program_folder_after.erase("ostrelle.db");
  EXPECT_EQ(program_folder_after, program_folder_before);

  const std::string encrypted = files::read_whole(program_folder() / "data" / "local" / ".pending" / pending.front());
  const PendingTag tag = parse_pending_name(pending.front()).value();
  EXPECT_EQ(tag.iv, static_cast<encryption::Nonce>(before.next_safe_iv));
  const std::string gzip_magic = "\x1f\x8b\x08";
  ASSERT_GT(encrypted.size(), 8 + gzip_magic.size());
  const Bytes plain = CipherHelper(before.key, before.next_safe_iv).decrypt(as_bytes(encrypted), true);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 3), gzip_magic);
  EXPECT_NE(encrypted.substr(8, 3), gzip_magic) << "the pending version holds the archive in the clear";

  // Recovery undoes it like any other version that was never committed.
  const std::string previous_data_file = files::read_whole(data_file(kItem));
  CapturedOutput output;
  recover_owned_data();
  EXPECT_EQ(output.lines(),
            Lines{"#Warning: the interrupted insertion of item was undone: the item keeps its previous version"});
  EXPECT_TRUE(pending_files().empty());
  EXPECT_EQ(files::read_whole(data_file(kItem)), previous_data_file);
  EXPECT_EQ(owned_row(kItem)->data_version, 1);
}

}  // namespace
}  // namespace velquorra::insert_data
