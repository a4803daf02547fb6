// This test program interposes fsync and fdatasync: a test may make the next flush of a
// temporary file, or of the working directory, fail with EIO, and a child process may be killed
// or stopped in the flush of a temporary file. Every other call passes straight through.
#include "velquorra/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/flush_interposer.hpp"
#include "support/node_folder.hpp"
#include "support/open_files.hpp"
#include "support/special_files.hpp"
#include "velquorra/error.hpp"
#include "velquorra/value.hpp"

namespace {

using velquorra::testing::path_of;

// What the next flush that fails with EIO flushes.
enum class Flush {
  kNone,
  kTemporaryFile,     // a file whose name holds ".tmp-"
  kWorkingDirectory,  // the folder the test works in
};

Flush failing_flush = Flush::kNone;
std::string working_directory_path;  // absolute, as /proc names open files
int signal_in_temporary_flush = 0;   // raised by the flush of a temporary file, when not 0

bool is_temporary_file(int fd) { return path_of(fd).find(".tmp-") != std::string::npos; }

bool flushes(int fd, Flush what) {
  switch (what) {
    case Flush::kNone:
      return false;
    case Flush::kTemporaryFile:
      return is_temporary_file(fd);
    case Flush::kWorkingDirectory:
      return path_of(fd) == working_directory_path;
  }
  return false;
}

// Stops or fails the flush of `fd` as armed; true when it is to fail.
bool fails_now(int fd) {
  if (signal_in_temporary_flush != 0 && is_temporary_file(fd)) ::raise(signal_in_temporary_flush);
  if (!flushes(fd, failing_flush)) return false;
  failing_flush = Flush::kNone;
  errno = EIO;
  return true;
}

}  // namespace

bool velquorra::testing::flush_is_to_fail(int fd) { return fails_now(fd); }

namespace velquorra::files {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::NodeFolderTest {
 protected:
  // The stream is a temporary, so it is flushed and closed before the function returns and the
  // content can be read at once.
  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // Sorted because a directory iterator gives no fixed order, and the tests compare whole lists.
  static std::vector<std::string> folder_listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FilesTest, ReadTextTellsMissingFromEmpty) {
  EXPECT_EQ(read_small_file_if_exists("missing", kMaxKeyFileSize), std::nullopt);
  write("empty", "");
  // An empty file gives an optional that holds an empty string, not an empty optional.
  EXPECT_EQ(read_small_file_if_exists("empty", kMaxKeyFileSize), std::string());
  write("key", "ab\ncd\n");
  EXPECT_EQ(read_small_file_if_exists("key", kMaxKeyFileSize), "ab\ncd\n");
  fs::create_symlink("key", "link to key");
  EXPECT_EQ(read_small_file_if_exists("link to key", kMaxKeyFileSize), "ab\ncd\n") << "a link to a file is read";
  fs::create_directory("folder");
  EXPECT_THROW(static_cast<void>(read_small_file_if_exists("folder", kMaxKeyFileSize)), FileError);
}

TEST_F(FilesTest, ReadSmallFileReadsUpToItsBoundExactly) {
  const std::string sixteen = "0123456789abcdef";
  write("at bound", sixteen);
  // The bound is inclusive: 16 bytes pass, and the 17 bytes of the next file are refused.
  EXPECT_EQ(read_small_file_if_exists("at bound", 16), sixteen);
  write("over bound", sixteen + "+");
  try {
    static_cast<void>(read_small_file_if_exists("over bound", 16));
    ADD_FAILURE() << "no error";
  } catch (const RefusedFileError& error) {
    EXPECT_EQ(error.reason(), RefusedFileError::Reason::kTooLarge);
    EXPECT_STREQ(error.what(), "over bound is larger than 16 bytes");
  }
}

TEST_F(FilesTest, ReadSmallFileRefusesUnreadWhatIsNoSmallRegularFile) {
  using Reason = RefusedFileError::Reason;
  // An ordinary open of a fifo for reading waits until a writer appears, so a careless reader
  // would hang here.
  testing::make_fifo("fifo");
  const testing::FifoUnblocker unblocker("fifo");
  fs::create_directory("folder");
  fs::create_symlink("/dev/null", "device");
  // 2^30 bytes by its size, far above the limit of 65536, so the size alone is enough to refuse
  // it.
  testing::make_sparse_file("huge", std::uintmax_t{1} << 30);
  const struct {
    const char* name;
    Reason reason;
    const char* message;
  } cases[] = {
      {"fifo", Reason::kNotRegularFile, "fifo is not a regular file"},
      {"folder", Reason::kNotRegularFile, "folder is not a regular file"},
      {"device", Reason::kNotRegularFile, "device is not a regular file"},
      {"huge", Reason::kTooLarge, "huge is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken right before the call, so that the difference covers little besides it. Reading a file
    // up to the 65536-byte limit would go well over the 4096 bytes allowed below.
    const std::uint64_t read_before = testing::bytes_read_by_this_process();
    try {
      static_cast<void>(read_small_file_if_exists(c.name, kMaxKeyFileSize));
      ADD_FAILURE() << "no error";
    } catch (const RefusedFileError& error) {
      EXPECT_EQ(error.reason(), c.reason);
      EXPECT_STREQ(error.what(), c.message);
    }
    // Only this test's own look into /proc counts.
    EXPECT_LT(testing::bytes_read_by_this_process() - read_before, 4096U) << "refused without reading";
  }
  EXPECT_TRUE(fs::is_fifo("fifo"));
  EXPECT_EQ(fs::file_size("huge"), std::uintmax_t{1} << 30);
}

TEST_F(FilesTest, WriteAtomicallyReplacesWithTheGivenModeAndLeavesNothingElse) {
  write("secret", "old content");
  // The old file is open to everyone, which shows that the new one does not inherit its mode.
  fs::permissions("secret", fs::perms::all);
  // With no mask in force, the resulting mode comes from the argument alone and cannot be narrowed
  // by the environment.
  const mode_t previous = ::umask(0);
  write_atomically("secret", std::string_view("new"), 0600);
  ::umask(previous);
  EXPECT_EQ(read_whole("secret"), "new");
  EXPECT_EQ(fs::status("secret").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(folder_listing(), std::vector<std::string>{"secret"});
}

TEST_F(FilesTest, WriteAtomicallyIntoAMissingFolderFailsAndWritesNothing) {
  try {
    write_atomically("missing/file", std::string_view("x"), 0644);
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("missing/file:"), std::string::npos) << message;
    EXPECT_EQ(message.find(".tmp"), std::string::npos) << "names the caller's file: " << message;
  }
  // The missing folder is not created either.
  EXPECT_TRUE(folder_listing().empty());
}

TEST_F(FilesTest, MoveAsideTakesTheFirstFreeNameAndKeepsContentAndMode) {
  struct Case {
    std::vector<std::string> taken;
    std::string expected;
  };
  // Names are tried in the order key.old, key.old.1, key.old.2. The last row shows that a gap is
  // filled: key.old is taken when free, even though key.old.1 exists.
  const Case cases[] = {
      {{}, "key.old"},
      {{"key.old"}, "key.old.1"},
      {{"key.old", "key.old.1"}, "key.old.2"},
      {{"key.old.1"}, "key.old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    for (const std::string& name : c.taken) write(name, "earlier " + name);
    write("key", "the key");
    // A mode that a newly created copy would hardly have by chance, so the check below shows that
    // it was carried over.
    fs::permissions("key", fs::perms::owner_read);
    EXPECT_EQ(move_aside("key"), fs::path(c.expected));
    EXPECT_FALSE(fs::exists("key"));
    EXPECT_EQ(read_whole(c.expected), "the key");
    EXPECT_EQ(fs::status(c.expected).permissions(), fs::perms::owner_read);
    // Files moved aside earlier must not be overwritten.
    for (const std::string& name : c.taken) EXPECT_EQ(read_whole(name), "earlier " + name);
  }
}

TEST_F(FilesTest, ReplacementTakesEffectOnlyOnCommit) {
  write("data", "previous");
  {
    // The inner scope ends the object's life before the checks, without a commit. Having called
    // finish() does not make the content take effect.
    ReplacementFile dropped("data", 0644);
    dropped.write(std::string_view("never seen"));
    dropped.finish();
  }
  EXPECT_EQ(read_whole("data"), "previous");
  EXPECT_EQ(folder_listing(), std::vector<std::string>{"data"}) << "a dropped replacement leaves nothing";

  ReplacementFile replacement("data", 0644);
  replacement.write(std::string_view("new "));
  // Text and bytes can be mixed, and each write appends. The temporary Bytes lives only until the
  // end of this statement, so the span must not be used after the call.
  replacement.write(std::span<const std::uint8_t>(Bytes{'c', 'o', 'n', 't', 'e', 'n', 't'}));
  replacement.finish();
  EXPECT_EQ(read_whole("data"), "previous") << "readers see the previous file until the commit";
  replacement.commit();
  EXPECT_EQ(read_whole("data"), "new content");
  EXPECT_EQ(folder_listing(), std::vector<std::string>{"data"});
}

TEST_F(FilesTest, FailedRenameRemovesOrKeepsTheNewContentAsAsked) {
  for (const auto mode : {ReplacementFile::IfRenameFails::kRemove, ReplacementFile::IfRenameFails::kKeep}) {
    const bool keep = mode == ReplacementFile::IfRenameFails::kKeep;
    SCOPED_TRACE(keep ? "keep" : "remove");
    fs::create_directory("target");  // a folder that is not empty cannot be replaced by a file
    write("target/inside", "");
    {
      // The object is destroyed before the folder is listed, so with kKeep the new content must
      // outlive it as well.
      ReplacementFile replacement("target", 0644);
      replacement.write(std::string_view("new"));
      replacement.finish();
      try {
        replacement.commit(mode);
        ADD_FAILURE() << "no error";
      } catch (const FileError& error) {
        // The message names the temporary file only when it was kept, since only then is there
        // something left to find.
        EXPECT_EQ(std::string(error.what()).find(".tmp") != std::string::npos, keep) << error.what();
      }
    }
    const auto listing = folder_listing();
    // Besides the target folder there is one more entry if the content was kept. Stopping here
    // protects the use of front() below.
    ASSERT_EQ(listing.size(), keep ? 2u : 1u);
    if (keep) {
      // The list is sorted, so this relies on the kept file's name coming before "target".
      EXPECT_EQ(read_whole(listing.front()), "new");
    }
    // Clears the folder for the next round, which creates "target" again; remove_all is needed
    // because that folder is not empty.
    for (const auto& name : listing) fs::remove_all(name);
  }
}

TEST_F(FilesTest, MoveAsideOfAMissingFileFails) { EXPECT_THROW(static_cast<void>(move_aside("missing")), FileError); }

// Replaces "target" through write_atomically.
void replace_atomically(std::string_view content) { write_atomically("target", content, kOwnerOnlyMode); }

// Creates "target" through a LockedNewFile, written by path as SQLite writes the node database.
void create_new(std::string_view content) {
  LockedNewFile file("target", kOwnerOnlyMode);
  ASSERT_TRUE(file.is_open());
  std::ofstream(file.path(), std::ios::binary) << content;
  file.flush();
  ASSERT_TRUE(file.publish());
}

// A failed flush is an error. When the content's flush fails, the target is as it was and no
// temporary file stays; when the folder's flush after the rename fails, the new content has the
// target's name and the error says so. The next attempt succeeds.
TEST_F(FilesTest, FailedFlushIsAnErrorAndLeavesAReadableTarget) {
  working_directory_path = fs::current_path().string();
  const struct {
    const char* label;
    void (*write)(std::string_view);
    bool target_before;  // "target" holds "old" beforehand
    Flush failing;
    const char* error;
    const char* content_after;  // nullptr: no target
  } cases[] = {
      {"replacement, content", replace_atomically, true, Flush::kTemporaryFile,
       "cannot flush target: Input/output error", "old"},
      {"replacement, folder", replace_atomically, true, Flush::kWorkingDirectory,
       "cannot flush the folder of target, which has its new content already: Input/output error", "new"},
      {"new file, content", create_new, false, Flush::kTemporaryFile, "cannot flush target: Input/output error",
       nullptr},
      {"new file, folder", create_new, false, Flush::kWorkingDirectory,
       "cannot flush the folder of target, which has its new content already: Input/output error", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    if (c.target_before) write("target", "old");

    failing_flush = c.failing;
    try {
      c.write("new");
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
    EXPECT_EQ(failing_flush, Flush::kNone) << "the flush was never made";
    failing_flush = Flush::kNone;
    if (c.content_after == nullptr) {
      EXPECT_TRUE(folder_listing().empty());
    } else {
      EXPECT_EQ(folder_listing(), std::vector<std::string>{"target"});
      EXPECT_EQ(read_whole("target"), c.content_after);
    }

    if (c.content_after != nullptr && c.write == create_new) fs::remove("target");
    c.write("newer");
    EXPECT_EQ(read_whole("target"), "newer");
    EXPECT_EQ(folder_listing(), std::vector<std::string>{"target"});
  }
}

// Runs write_atomically of `content` over "secret_key" in a child process that `signal` kills or
// stops in the flush of its temporary file; returns the child once it is dead or stopped.
pid_t writer_caught_in_its_flush(const std::string& content, int signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    signal_in_temporary_flush = signal;
    try {
      write_atomically("secret_key", content, kOwnerOnlyMode);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(signal == SIGSTOP ? WIFSTOPPED(status) : WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  return child;
}

// A killed writer's temporary file, which holds the secret, is removed by the next cleaning; a
// live writer's is left to it, and that writer still finishes.
TEST_F(FilesTest, RemoveAbandonedTemporariesTakesAKilledWritersFileAndLeavesALiveOnes) {
  static_cast<void>(writer_caught_in_its_flush("killed writer's secret", SIGKILL));
  const std::vector<std::string> killed = folder_listing();
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_TRUE(killed.front().starts_with(".secret_key.tmp-")) << killed.front();
  EXPECT_EQ(read_whole(killed.front()), "killed writer's secret");

  const pid_t live = writer_caught_in_its_flush("live writer's secret", SIGSTOP);
  const std::size_t files_of_both = folder_listing().size();
  remove_abandoned_temporaries("secret_key");
  const std::vector<std::string> left = folder_listing();
  const std::string left_content = left.size() == 1 ? read_whole(left.front()) : std::string();
  // The live writer goes on before anything is asserted, so that no failure leaves it stopped.
  ASSERT_EQ(::kill(live, SIGCONT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(files_of_both, 2u);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left.front(), killed.front());
  EXPECT_EQ(left_content, "live writer's secret");
  EXPECT_EQ(folder_listing(), std::vector<std::string>{"secret_key"});
  EXPECT_EQ(read_whole("secret_key"), "live writer's secret");
}

}  // namespace
}  // namespace velquorra::files
