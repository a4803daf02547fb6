/*
 * Checks the file helpers on real files: bounded reading, atomic writing, moving a file aside and
 * replacing one in steps. Reading tells a missing file from an empty one and refuses what is too
 * large or not a regular file. A ReplacementFile goes through write, finish and commit in that
 * order, and its target keeps the old content until the commit. The tests use relative names and
 * list the current folder to find leftovers, so they need a working directory that starts out
 * empty.
 */
#include "velquorra/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/node_folder.hpp"
#include "support/special_files.hpp"
#include "velquorra/error.hpp"
#include "velquorra/value.hpp"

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

}  // namespace
}  // namespace velquorra::files
