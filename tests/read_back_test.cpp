// Reading an owned item's current version back from its data file.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/error_text.hpp"
#include "support/node_folder.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/hex.hpp"
#include "velquorra/insert_data.hpp"

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;
using testing::error_text_of;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The fixed seed repeats the same bytes on each run, so a failure can be reproduced. The range 0
// to 255 includes zero bytes and line breaks, which would expose code that treats the content as a
// C string or as text.
std::string random_text(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(byte(random));
  return text;
}

// Replaces a file that exists already. A bare name such as "taken" has no parent path, so no
// folder is created for it. The temporary stream is flushed and closed at the end of its
// statement, so the content is on disk when the function returns.
void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string extracted(std::string_view name) {
  std::ostringstream out;
  extract_owned_data(name, out);
  return out.str();
}

// The names of the members of a gzip-compressed tar archive, in order.
std::vector<std::string> archive_members(const std::string& tar_gz) {
  const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // libarchive reads straight from this memory, so `tar_gz` has to outlive the reader. The early
  // return still frees the reader through its unique_ptr.
  if (archive_read_open_memory(reader.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK) return {"<not an archive>"};
  std::vector<std::string> names;
  archive_entry* entry = nullptr;
  // The entry belongs to the reader and is reused by the next call, which is why its name is
  // copied. The loop stops at the end of the archive and equally at a damaged header, so a broken
  // archive shows up as a shorter list.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK)
    names.emplace_back(archive_entry_pathname(entry));
  return names;
}

// A stream whose every write fails.
class FailingBuffer : public std::streambuf {
 protected:
  // Both virtuals are overridden because a stream may send single characters through overflow and
  // blocks through xsputn. The buffer has no put area, so nothing is held back and the first write
  // already fails.
  int_type overflow(int_type /*c*/) override { return traits_type::eof(); }
  std::streamsize xsputn(const char* /*s*/, std::streamsize /*n*/) override { return 0; }
};

// Data files lie under the program folder, while inputs and extracted files go to the working
// directory, so a test can list the latter without meeting stored items.
class ReadBackTest : public testing::NodeFolderTest {
 protected:
  ReadBackTest() { create_node_database(); }

  [[nodiscard]] fs::path data_file(std::string_view name) const {
    return program_folder() / "data" / "local" / (std::string(name) + ".aes");
  }

  // Inserting the same name again makes a new version of that item, so tests that need separate
  // items must pass different names.
  static void insert_quietly(std::string_view name, const fs::path& file, std::string_view content) {
    write_file(file, content);
    const CapturedOutput quiet;
    insert_file(name, ".", file.string());
  }

  // A row written by hand, as another writer of the node database may leave it.
  static void add_row(std::string_view name, const Value& key, const Value& iv) {
    database_connection::Connection connection = database_connection::connect_node_database();
    connection.run("INSERT INTO data_owned(name, key, iv, next_safe_iv) VALUES(?, ?, ?, ?)",
                   {std::string(name), key, iv, std::int64_t{0}});
    connection.commit();
  }
};

// The stored file is 8 bytes longer than the content, which shifts the block limits: 8 bytes of
// content fill exactly one 16-byte block, and an empty file leaves a data file of the prefix
// alone.
TEST_F(ReadBackTest, InsertedFilesOfEverySizeComeBackByteForByte) {
  // Sizes around the counter block, the 8-byte prefix and the 1 MiB piece of the decryption.
  const std::vector<std::size_t> sizes = {0, 1, 7, 8, 15, 16, 17, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 5};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "item" + std::to_string(size);
    // Seeding with the size gives each item its own content, so reading back the wrong item would
    // be noticed.
    const std::string content = random_text(size, static_cast<unsigned>(size));
    insert_quietly(name, name + ".bin", content);

    const std::string streamed = extracted(name);
    EXPECT_EQ(streamed.size(), size);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(streamed == content) << "the stream differs from the inserted file";

    const fs::path destination = working_directory() / ("out-" + name);
    extract_owned_data(name, destination);
    EXPECT_TRUE(files::read_whole(destination) == content) << "the file differs from the inserted file";
    // The mode must be exactly 0600: the destination holds decrypted content, so group and others
    // get no access.
    EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(ReadBackTest, FolderItemComesBackAsItsArchive) {
  write_file("base/tree/a.txt", "alpha");
  write_file("base/tree/b.txt", "beta");
  {
    const CapturedOutput quiet;
    insert_folder("tree", "base", "tree", "\\.txt$", true);
  }
  const std::string archive = extracted("tree");
  // Stops here on a shorter result, before the first two bytes are compared.
  ASSERT_GE(archive.size(), 2u);
  EXPECT_EQ(archive.substr(0, 2), "\x1f\x8b") << "gzip magic";
  std::vector<std::string> members = archive_members(archive);
  // The order in which a folder's entries are visited is not fixed, so the names are sorted before
  // comparing.
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"tree/a.txt", "tree/b.txt"}));
}

TEST_F(ReadBackTest, NewVersionReadsBackAsTheNewContent) {
  insert_quietly("notes", "notes.txt", "first version");
  ASSERT_EQ(extracted("notes"), "first version");
  insert_quietly("notes", "notes.txt", "the second, longer version");
  EXPECT_EQ(extracted("notes"), "the second, longer version");
}

TEST_F(ReadBackTest, FileEncryptedByAnotherAesCtrImplementationReadsBack) {
  // The whole 16-byte block is the counter, big-endian: the largest nonce the database keeps
  // fills the low half but for its top bit.
  struct Case {
    const char* name;
    Value iv;
    std::string counter_block_hex;
  };
  const std::vector<Case> cases = {
      {"small", Value(std::int64_t{5}), "00000000000000000000000000000005"},
      {"largest", Value(std::string("9223372036854775807")), "00000000000000007fffffffffffffff"},
  };
  const std::string content = random_text(100'000, 7);
  // Prefix and content make 100008 bytes, that is 6250 whole blocks and 8 bytes more, so the last
  // block is partial. In the "largest" case the second block's counter already carries into the
  // top bit of the low half: 7fffffffffffffff becomes 8000000000000000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key_bytes = random_text(32, 11);
    const std::string key_hex = hex::encode(Bytes(key_bytes.begin(), key_bytes.end()));
    const std::string plaintext_path = (working_directory() / (std::string(c.name) + ".plain")).string();
    // Any eight bytes serve as the prefix here, since extraction is expected to drop them and
    // return the rest.
    write_file(plaintext_path, "8 bytes!" + content);
    // No item was inserted through the library in this test, so the folder may not exist yet, and
    // openssl does not create it.
    fs::create_directories(data_file(c.name).parent_path());
    const std::string command = "openssl enc -aes-256-ctr -K " + key_hex + " -iv " + c.counter_block_hex + " -in " +
                                plaintext_path + " -out " + data_file(c.name).string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    add_row(c.name, Value(key_hex), c.iv);
    EXPECT_TRUE(extracted(c.name) == content);
  }
}

TEST_F(ReadBackTest, ErrorsNameTheItemAndWriteNothing) {
  insert_quietly("short", "short.txt", "x");
  write_file(data_file("short"), "7 bytes");
  insert_quietly("gone", "gone.txt", "x");
  fs::remove(data_file("gone"));
  add_row("badkey", Value("not hex"), Value(std::int64_t{0}));
  add_row("nokey", Value(), Value(std::int64_t{0}));
  // A key of 64 hex digits is well formed, so the iv is the one thing left to refuse in this row
  // and the next.
  add_row("badiv", Value(std::string(64, 'a')), Value("twelve"));
  add_row("negativeiv", Value(std::string(64, 'a')), Value(std::int64_t{-1}));
  // With a data file present, the error for badkey cannot come from a missing file. The rows
  // nokey, badiv and negativeiv have none, so their expected errors also require key and iv to be
  // checked before the data file is missed.
  write_file(data_file("badkey"), std::string(16, 'x'));

  struct Case {
    std::string name;
    std::string error;
  };
  const fs::path output_folder = working_directory() / "output";
  fs::create_directory(output_folder);
  const std::string local = (program_folder() / "data" / "local").string();
  const std::vector<Case> file_errors = {
      {"gone", "owned item gone has no data file: " + local + "/gone.aes"},
      {"short",
       "the data file of owned item short is shorter than its 8-byte prefix (7 bytes): " + local + "/short.aes"},
  };
  // The names "a/b" and ".." have no row either, yet they expect their own messages, so the name
  // must be checked before the lookup.
  const std::vector<Case> errors = {
      {"ghost", "no owned item named ghost"},
      {"a/b", "item name contains a slash: a/b"},
      {"..", "item name is not a file name: .."},
      {"badkey", "owned item badkey has no valid stored key"},
      {"nokey", "owned item nokey has no valid stored key"},
      {"badiv", "owned item badiv has no valid iv: twelve"},
      {"negativeiv", "owned item negativeiv has no valid iv: -1"},
  };
  // Runs both overloads, which must fail with the same text. All cases can share one destination
  // because no failure may create it.
  const auto check = [&](const Case& c, bool file_error) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    const auto to_stream = [&] { extract_owned_data(c.name, out); };
    const fs::path destination = output_folder / "out";
    const auto to_file = [&] { extract_owned_data(c.name, destination); };
    if (file_error) {
      EXPECT_EQ(error_text_of<FileError>(to_stream), c.error);
      EXPECT_EQ(error_text_of<FileError>(to_file), c.error);
    } else {
      EXPECT_EQ(error_text_of<Error>(to_stream), c.error);
      EXPECT_EQ(error_text_of<Error>(to_file), c.error);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(fs::is_empty(output_folder)) << "no file, temporary or final, stays behind";
  };
  for (const Case& c : file_errors) check(c, true);
  for (const Case& c : errors) check(c, false);
}

TEST_F(ReadBackTest, ExistingDestinationIsRefusedAndLeftAlone) {
  insert_quietly("notes", "in/notes.txt", "secret notes");
  write_file("taken", "was here first");
  // The link's target does not exist, so a check that follows links would take the name for free,
  // and a plain open for writing would create "nowhere".
  fs::create_symlink("nowhere", "dangling");
  for (const char* taken : {"taken", "dangling"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(error_text_of<FileError>([&] { extract_owned_data("notes", fs::path(taken)); }),
              std::string("cannot extract owned item notes: ") + taken + " exists already");
  }
  EXPECT_EQ(files::read_whole("taken"), "was here first");
  EXPECT_FALSE(fs::exists("nowhere")) << "the link was not followed";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling", "in", "taken"})) << "no temporary file stays behind";
}

// An ostream records a failed write in its state and by default throws nothing, so extraction has
// to look at that state to report the error.
TEST_F(ReadBackTest, FailedStreamIsAFileError) {
  insert_quietly("notes", "notes.txt", "secret notes");
  FailingBuffer failing;
  std::ostream out(&failing);
  EXPECT_EQ(error_text_of<FileError>([&] { extract_owned_data("notes", out); }),
            "cannot write the content of owned item notes to its output stream");
}

TEST_F(ReadBackTest, UnwritableDestinationFolderLeavesNothing) {
  insert_quietly("notes", "notes.txt", "secret notes");
  const std::string text = error_text_of<FileError>([&] { extract_owned_data("notes", fs::path("missing/out")); });
  // The message ends with a reason that is not compared. Searching backwards from position 0 can
  // match there alone, which makes this a test for the prefix.
  EXPECT_EQ(text.rfind("cannot create missing/out: ", 0), 0u) << text;
  EXPECT_FALSE(fs::exists("missing"));
}

}  // namespace
}  // namespace velquorra::insert_data
