#include "velquorra/insert_data.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <streambuf>
#include <utility>

#include "insert_data/stored_values.hpp"
#include "insert_data/stream_encryption.hpp"
#include "internal/hex.hpp"
#include "support/capture.hpp"
#include "support/error_text.hpp"
#include "support/node_folder.hpp"
#include "support/special_files.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using encryption::CipherHelper;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

// One `data_owned` row, with the columns that insertion writes.
struct OwnedRow {
  Value address_translation_file, originalfilename, key, iv, next_safe_iv, pubkey, data_version;
};

// Gives nullopt when no row has the name, which lets tests tell an absent item from one with empty
// columns. The columns are copied by position, so the SELECT list, the indexes below and the field
// order of OwnedRow must change together.
std::optional<OwnedRow> owned_row(std::string_view name) {
  const auto rows = database_connection::query_all(
      "SELECT address_translation_file, originalfilename, key, iv, next_safe_iv, pubkey, data_version "
      "FROM data_owned WHERE name = ?",
      {std::string(name)});
  if (rows.empty()) return std::nullopt;
  const Row& r = rows.front();
  return OwnedRow{r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
}

// A count(*) query yields one row even for an empty table, so the result can be dereferenced
// without a check as long as the table exists.
std::size_t owned_row_count() {
  return static_cast<std::size_t>(
      std::get<std::int64_t>(*database_connection::query_one("SELECT count(*) FROM data_owned")));
}

// Creates missing parent folders and replaces earlier content, so a test can call it twice on one
// path to edit a file.
void write_file(const fs::path& path, std::string_view content) {
  // A bare name such as "f.txt" has an empty parent path; "." stands in for it so that
  // create_directories gets a folder that exists.
  fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // content can be read as soon as the helper returns.
  std::ofstream(path, std::ios::binary) << content;
}

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The four lines that insertion prints before its work. Name, folder and file appear as the caller
// passed them, with backslashes kept, even where the path that is opened has slashes instead.
Lines header_lines(std::string_view name, std::string_view folder, std::string_view file) {
  return {"Insert new/update data:", "Name: " + std::string(name), "Folder: " + std::string(folder),
          "File: " + std::string(file)};
}

// Takes the first list by value and extends that copy, so the caller's list is unchanged and calls
// can be nested inside an expectation.
Lines plus(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// Each test gets its own node folder with a fresh database. Tests for a missing database delete it
// themselves, because the constructor has already created it.
class InsertDataTest : public testing::NodeFolderTest {
 protected:
  InsertDataTest() { create_node_database(); }

  // Data files are looked up under the program folder, not the working directory where tests put
  // their input. The name is joined with ".aes" as a string first, because the path operator /
  // would make the suffix a separate component.
  [[nodiscard]] fs::path data_file(std::string_view name) const {
    return program_folder() / "data" / "local" / (std::string(name) + ".aes");
  }

  // The item's content, as its row says how to decrypt its data file.
  [[nodiscard]] Bytes decrypted_content(std::string_view name) const {
    // value() throws if the item has no row, so a missing item fails the test here instead of
    // giving empty content.
    const OwnedRow row = owned_row(name).value();
    const std::string encrypted = files::read_whole(data_file(name));
    // The key is stored as hex text and must be decoded to raw bytes. The iv is the counter value
    // at which this version's encryption started, so it has to come from the same row as the key.
    CipherHelper cipher(internal::hex_decode(std::get<std::string>(row.key)),
                        static_cast<encryption::Nonce>(std::get<std::int64_t>(row.iv)));
    // With true, decrypt drops the 8-byte prefix that stands before the content in each data file;
    // without it the result would be 8 bytes longer than what was inserted.
    return cipher.decrypt(as_bytes(encrypted), true);
  }

  // Runs insert_our_data quietly, returning its result.
  static bool insert_quietly(std::string_view name, std::string_view folder, std::string_view file,
                             const std::optional<std::string>& pubkey = std::nullopt, std::int64_t type = 0) {
    // The capture must outlive the call on the next line, so it is a named local and not a
    // temporary.
    const CapturedOutput quiet;
    return insert_our_data(name, folder, file, pubkey, type);
  }

  // Every file under the data folder, pending versions included, by its path relative to it.
  [[nodiscard]] std::vector<std::string> data_folder_listing() const {
    // The iterator throws when the folder does not exist, so this is for use after an insertion
    // has created it. Tests that expect no insertion check the folder's absence instead.
    const fs::path folder = program_folder() / "data" / "local";
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // Folders are skipped, so an empty pending folder does not show up, while a file left inside
      // it does and breaks the comparison.
      if (!entry.is_directory()) names.push_back(entry.path().lexically_relative(folder).string());
    }
    // Directory iteration has no defined order; sorting makes the list comparable with a fixed
    // one.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Checks the columns of a new item: a fresh 32-byte key as 64 lowercase hex digits, a counter
// starting at 0 and version 1.
TEST_F(InsertDataTest, FirstInsertionRecordsTheItemAndWritesItsEncryptedFile) {
  const std::string content(1000, 'x');
  write_file("in/notes.txt", content);
  CapturedOutput output;
  EXPECT_TRUE(insert_our_data("notes", "in", "notes.txt", "ab12", 2));
  EXPECT_EQ(output.lines(), header_lines("notes", "in", "notes.txt"));

  const OwnedRow row = owned_row("notes").value();
  EXPECT_EQ(row.address_translation_file, Value("2")) << "a CHAR column keeps the type as text";
  EXPECT_EQ(row.originalfilename, Value("notes.txt"));
  const std::string key = std::get<std::string>(row.key);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(row.iv, Value(std::int64_t{0}));
  // The counter moves by one for each 16-byte block, rounded up. Here 1000 content bytes and 8
  // prefix bytes make 1008, and (1008 + 15) / 16 = 63, so the blocks use counters 0 to 62 and 63
  // is the next free one.
  EXPECT_EQ(row.next_safe_iv, Value(std::int64_t{(1000 + 8 + 15) / 16}));
  EXPECT_EQ(row.pubkey, Value("ab12"));
  EXPECT_EQ(row.data_version, Value(std::int64_t{1}));

  // The cipher adds no padding or tag, so the file is longer than the content by just the 8-byte
  // prefix.
  EXPECT_EQ(fs::file_size(data_file("notes")), 1000u + 8u);
  EXPECT_EQ(decrypted_content("notes"), as_bytes(content));
  EXPECT_EQ(data_folder_listing(), std::vector<std::string>{"notes.aes"}) << "no temporary file stays behind";
  EXPECT_FALSE(fs::exists(working_directory() / "data")) << "data files live under the program folder";
}

// An update keeps the key, so the two versions must not share counter values: equal key and
// counter would give equal keystream, and XOR of the two files would expose the XOR of their
// contents.
TEST_F(InsertDataTest, NewVersionKeepsKeyOwnerAndTypeAndNeverReusesKeystream) {
  write_file("v.txt", std::string(100, 'a'));
  ASSERT_TRUE(insert_quietly("item", "", "v.txt", "owner", 1));
  const OwnedRow first = owned_row("item").value();

  write_file("w.txt", std::string(40, 'b'));
  CapturedOutput output;
  // The owner and type passed here differ from the first call on purpose; the checks below show
  // that the stored ones win on an update.
  EXPECT_TRUE(insert_our_data("item", "", "w.txt", "someone else", 2));
  EXPECT_EQ(output.lines(), header_lines("item", "", "w.txt"));

  const OwnedRow second = owned_row("item").value();
  EXPECT_EQ(second.data_version, Value(std::int64_t{2}));
  EXPECT_EQ(second.iv, first.next_safe_iv);
  // With the numbers used here, version 1 takes (100 + 8 + 15) / 16 = 7 counters, 0 to 6, and
  // version 2 takes (40 + 8 + 15) / 16 = 3 counters, 7 to 9, leaving next_safe_iv at 10.
  EXPECT_EQ(std::get<std::int64_t>(second.next_safe_iv), std::get<std::int64_t>(second.iv) + (40 + 8 + 15) / 16);
  EXPECT_EQ(second.key, first.key);
  EXPECT_EQ(second.pubkey, Value("owner"));
  EXPECT_EQ(second.address_translation_file, Value("1"));
  EXPECT_EQ(second.originalfilename, Value("w.txt"));
  EXPECT_EQ(decrypted_content("item"), as_bytes(std::string(40, 'b')));

  // The counter ranges [iv, next_safe_iv) of the two versions are disjoint.
  EXPECT_GE(std::get<std::int64_t>(second.iv), std::get<std::int64_t>(first.next_safe_iv));
  // Without this check the disjointness above could hold trivially, with an empty first range.
  EXPECT_GT(std::get<std::int64_t>(first.next_safe_iv), std::get<std::int64_t>(first.iv));
}

// The prefix is encrypted even when there is no content: 8 bytes round up to (8 + 15) / 16 = 1
// block, so the counter still moves on.
TEST_F(InsertDataTest, EmptyFileTakesOneCounterValue) {
  write_file("empty", "");
  ASSERT_TRUE(insert_quietly("empty", ".", "empty"));
  const OwnedRow row = owned_row("empty").value();
  EXPECT_EQ(fs::file_size(data_file("empty")), 8u);
  EXPECT_EQ(std::get<std::int64_t>(row.next_safe_iv), std::get<std::int64_t>(row.iv) + 1);
  EXPECT_TRUE(decrypted_content("empty").empty());
}

// A missing file is an ordinary false result with a printed line, not an exception. The header
// repeats the folder with its backslash, while the error shows the converted path that was looked
// for.
TEST_F(InsertDataTest, MissingFileIsReportedAndChangesNothing) {
  CapturedOutput output;
  EXPECT_FALSE(insert_our_data("gone", "some\\folder", "absent.txt"));
  EXPECT_EQ(output.lines(), plus(header_lines("gone", "some\\folder", "absent.txt"),
                                 {"#Error: cannot find file some/folder/absent.txt"}));
  EXPECT_FALSE(fs::exists(program_folder() / "data"));
  EXPECT_EQ(owned_row_count(), 0u);
}

TEST_F(InsertDataTest, BackslashesCountAsSlashes) {
  write_file("top/sub/deep/file.bin", "payload");
  CapturedOutput output;
  EXPECT_TRUE(insert_our_data("bs", "top\\sub", "deep\\file.bin"));
  EXPECT_EQ(output.lines(), header_lines("bs", "top\\sub", "deep\\file.bin"));
  // The recorded original name is the converted file argument with its subfolder, not just the
  // last component; the folder argument is not part of it.
  EXPECT_EQ(owned_row("bs")->originalfilename, Value("deep/file.bin"));
  EXPECT_EQ(decrypted_content("bs"), as_bytes("payload"));
}

// An absolute file replaces the folder instead of being appended to it, so the folder named here
// does not need to exist.
TEST_F(InsertDataTest, AbsoluteFileStandsAlone) {
  write_file("elsewhere/abs.txt", "absolute");
  const std::string absolute = (working_directory() / "elsewhere" / "abs.txt").string();
  ASSERT_TRUE(insert_quietly("abs", "ignored/folder", absolute));
  EXPECT_EQ(decrypted_content("abs"), as_bytes("absolute"));
}

TEST_F(InsertDataTest, NamesThatAreNotOnePlainFileNameAreRefused) {
  write_file("f.txt", "x");
  struct Case {
    std::string name;
    std::string line;
    std::string shown_name = name;  // in the "Name:" line, with control characters escaped
  };
  const Case kCases[] = {
      {"", "#Error: item name is empty"},
      {".", "#Error: item name is not a file name: ."},
      {"..", "#Error: item name is not a file name: .."},
      {"../escape", "#Error: item name contains a slash: ../escape"},
      {"a/b", "#Error: item name contains a slash: a/b"},
      {"/abs", "#Error: item name contains a slash: /abs"},
      {"..\\escape", "#Error: item name contains a backslash: ..\\escape"},
      {std::string("nul\0byte", 8), "#Error: item name contains a NUL character: nul\\0byte", "nul\\0byte"},
      {"two\nlines", "#Error: item name contains a control character: two\\nlines", "two\\nlines"},
      {"\x1b[2Jclear", "#Error: item name contains a control character: \\x1b[2Jclear", "\\x1b[2Jclear"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    CapturedOutput output;
    EXPECT_FALSE(insert_our_data(c.name, ".", "f.txt"));
    EXPECT_EQ(output.lines(), plus(header_lines(c.shown_name, ".", "f.txt"), {c.line}));
  }
  EXPECT_FALSE(fs::exists(program_folder() / "data"));
  EXPECT_FALSE(fs::exists(program_folder() / "escape.aes"));
  EXPECT_EQ(owned_row_count(), 0u);
}

// Pending versions have names of their own length, so every name whose data file name fits the
// file system's limit (255 bytes here) inserts, new and updated; a longer one fails before anything
// is written or recorded.
TEST_F(InsertDataTest, EveryNameWhoseDataFileNameFitsInserts) {
  write_file("f.txt", "content");
  // The longest case is at the limit: 251 bytes and the 4 of ".aes" make 255.
  for (const std::size_t length : {std::size_t{233}, std::size_t{234}, std::size_t{251}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    ASSERT_TRUE(insert_quietly(name, ".", "f.txt"));
    // The second insertion of the same name takes the update path, which has to replace an
    // existing data file of that name.
    ASSERT_TRUE(insert_quietly(name, ".", "f.txt"));
    EXPECT_EQ(owned_row(name)->data_version, Value(std::int64_t{2}));
    EXPECT_EQ(decrypted_content(name), as_bytes("content"));
  }
  const std::string too_long(252, 'n');
  // A try block is used instead of EXPECT_THROW because the message is checked too: the error must
  // be the system's complaint about the name length, not some other file error.
  try {
    static_cast<void>(insert_quietly(too_long, ".", "f.txt"));
    ADD_FAILURE() << "a name whose data file name is 256 bytes long inserted";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("File name too long"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(owned_row(too_long).has_value());
  EXPECT_EQ(data_folder_listing().size(), 3u) << "only the three data files";
}

// With nothing to repair, recovery prints nothing and creates nothing, with or without a node
// database.
TEST_F(InsertDataTest, RecoveryWithNothingToRepairIsSilent) {
  {
    CapturedOutput output;
    recover_owned_data();
    EXPECT_TRUE(output.lines().empty());
  }
  EXPECT_FALSE(fs::exists(program_folder() / "data"));
  write_file("f.txt", "content");
  ASSERT_TRUE(insert_quietly("item", ".", "f.txt"));
  // The data file stays while its database goes away. Recovery then has no rows to compare with
  // and must stay silent, neither reporting the missing database nor ending the process as
  // insertion does.
  fs::remove(database_path());
  CapturedOutput output;
  recover_owned_data();
  EXPECT_TRUE(output.lines().empty());
}

// Recovery removes only pending versions that insertion wrote: any other file in the pending
// folder, even one whose name comes close, stays.
TEST_F(InsertDataTest, RecoveryLeavesFilesItDidNotWriteAlone) {
  write_file("f.txt", "content");
  ASSERT_TRUE(insert_quietly("item", ".", "f.txt"));
  const std::string item = std::string(32, 'a');
  const std::string key = std::string(16, 'b');
  // Each name breaks one part of the form digest.key.nonce.unique, with 32, 16 and 12 hex digits
  // around a decimal nonce. The last one uses 2^128, one more than a 128-bit nonce can hold.
  const std::vector<std::string> foreign = {
      "notes.txt",
      item + "." + key + ".7",                                                     // no unique part
      item + "." + key + ".07.0123456789ab",                                       // a nonce with a leading zero
      std::string(32, 'A') + "." + key + ".7.0123456789ab",                        // uppercase digest
      item + "." + key + ".7.0123456789ab.tmp",                                    // one field too many
      item + "." + key + ".340282366920938463463374607431768211456.0123456789ab",  // beyond 128 bits
  };
  const fs::path pending = program_folder() / "data" / "local" / ".pending";
  // The files are written after the insertion, so the recovery call below is the first to meet
  // them.
  for (const std::string& name : foreign) write_file(pending / name, "not ours");
  CapturedOutput output;
  recover_owned_data();
  EXPECT_TRUE(output.lines().empty());
  for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(pending / name)) << name;
}

// The key text may end in one line break and still has to give the same key, so the new version
// must decrypt with the key as it was before the break was added.
TEST_F(InsertDataTest, StoredKeyWithATrailingLineBreakStillDecodes) {
  for (const std::string line_break : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(::testing::Message() << "line break of " << line_break.size() << " bytes");
    // "\n" and "\r" have the same length, so the last letter keeps their items apart: item2n,
    // item1n and item1r. A shared name would start the third round from an item whose key already
    // had a break.
    const std::string name = "item" + std::to_string(line_break.size()) + (line_break == "\r" ? "r" : "n");
    write_file("one", "first");
    ASSERT_TRUE(insert_quietly(name, ".", "one"));
    const std::string key = std::get<std::string>(owned_row(name)->key);
    database_connection::update("UPDATE data_owned SET key = ? WHERE name = ?", {key + line_break, name});

    write_file("two", "second");
    ASSERT_TRUE(insert_quietly(name, ".", "two"));
    const OwnedRow row = owned_row(name).value();
    CipherHelper cipher(internal::hex_decode(key), static_cast<encryption::Nonce>(std::get<std::int64_t>(row.iv)));
    EXPECT_EQ(cipher.decrypt(as_bytes(files::read_whole(data_file(name))), true), as_bytes("second"));
  }
}

// Covers a key column that is null, empty or just whitespace. Encrypting with a new key instead
// would silently change the item's key, so the insertion must throw and leave both the data file
// and the version number as they were.
TEST_F(InsertDataTest, ItemWithoutAStoredKeyGetsNoNewVersion) {
  write_file("one", "first");
  ASSERT_TRUE(insert_quietly("keyless", ".", "one"));
  const std::string before = files::read_whole(data_file("keyless"));
  for (const Value& key : {Value(), Value(""), Value("\n"), Value("\n\n"), Value(" "), Value("\r\n\r\n")}) {
    SCOPED_TRACE(to_text(key));
    database_connection::update("UPDATE data_owned SET key = ? WHERE name = 'keyless'", {key});
    const CapturedOutput quiet;
    EXPECT_THROW(static_cast<void>(insert_our_data("keyless", ".", "one")), DatabaseError);
    EXPECT_EQ(files::read_whole(data_file("keyless")), before);
    EXPECT_EQ(owned_row("keyless")->data_version, Value(std::int64_t{1}));
  }
}

// The path exists but is a folder, so it is not the "cannot find file" case that returns false;
// failing to read it throws, before a row is recorded.
TEST_F(InsertDataTest, UnreadablePathIsAnError) {
  fs::create_directory("a_folder");
  const CapturedOutput quiet;
  EXPECT_THROW(static_cast<void>(insert_our_data("dir", ".", "a_folder")), FileError);
  EXPECT_EQ(owned_row_count(), 0u);
}

// A data folder that is there already but that another user owns or group or others may write
// (left by an older version under umask 000, say) could have the data files or the pending
// versions swapped: the insertion fails on it, writes nothing and never chmod-s it.
TEST_F(InsertDataTest, AnExistingDataFolderThatIsNotPrivateIsRefusedAndNothingIsWritten) {
  const fs::path data = program_folder() / "data";
  const struct {
    const char* name;
    fs::path folder;
    uid_t owner;
    mode_t mode;
    std::string reason;
  } cases[] = {
      {"data writable by all", data, ::geteuid(), 0777, "can be written by other users (mode 0777)"},
      {"data/local writable by its group", data / "local", ::geteuid(), 0770,
       "can be written by other users (mode 0770)"},
      {"the pending folder writable by others", data / "local" / ".pending", ::geteuid(), 0703,
       "can be written by other users (mode 0703)"},
      {"data/local of another user", data / "local", 65534, 0700, "belongs to another user (uid 65534)"},
  };
  write_file("f", "content");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a folder away needs root.
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
    fs::remove_all(data);
    for (fs::path folder = c.folder; folder != program_folder(); folder = folder.parent_path()) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    ASSERT_EQ(::chown(c.folder.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    CapturedOutput output;
    try {
      static_cast<void>(insert_our_data("f", ".", "f"));
      ADD_FAILURE() << "the insertion used the folder";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot use the folder " + c.folder.string() + ": it " + c.reason);
    }
    EXPECT_EQ(output.lines(), header_lines("f", ".", "f"));
    EXPECT_EQ(owned_row_count(), 0u);
    std::vector<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      if (!entry.is_directory()) written.push_back(entry.path());
    }
    EXPECT_EQ(written, std::vector<fs::path>{});
    struct stat info {};
    ASSERT_EQ(::stat(c.folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777U, static_cast<unsigned>(c.mode)) << "never chmod-ed";
    EXPECT_EQ(info.st_uid, c.owner);
  }
}

// The header comes first and the database is needed after it, so both appear in the output.
// ProcessExit stands for the end of the process, which lets the test go on and inspect what was
// printed.
TEST_F(InsertDataTest, MissingNodeDatabaseEndsTheProcessAfterTheHeader) {
  fs::remove(database_path());
  write_file("f", "x");
  CapturedOutput output;
  EXPECT_THROW(static_cast<void>(insert_our_data("f", ".", "f")), ProcessExit);
  EXPECT_EQ(output.lines(),
            plus(header_lines("f", ".", "f"), {"The database does not exist. Try using generate_database"}));
}

// insert_file takes no public key argument; it uses the node's key at the time of the call. The
// first item is inserted before any key is set and has no owner, and setting the key later does
// not change its row.
TEST_F(InsertDataTest, InsertFileRecordsTheNodesOwnPublicKeyWhenThereIsOne) {
  write_file("f", "x");
  {
    const CapturedOutput quiet;
    insert_file("before_keys", ".", "f");
    database_query::set_rsa_hex_keys("private hex", "public hex");
    insert_file("after_keys", ".", "f", 1);
  }
  EXPECT_EQ(owned_row("before_keys")->pubkey, Value());
  EXPECT_EQ(owned_row("after_keys")->pubkey, Value("public hex"));
  EXPECT_EQ(owned_row("after_keys")->address_translation_file, Value("1"));
}

// A new version whose row cannot be committed must leave the previous version whole: its file
// still decrypts with its row, and no half-written or orphaned file remains.
TEST_F(InsertDataTest, FailedCommitKeepsThePreviousVersion) {
  write_file("v1", std::string(5000, '1'));
  ASSERT_TRUE(insert_quietly("item", ".", "v1"));
  // The second connection must stay alive to the end of the test, since its open transaction is
  // what blocks the insertion's commit.
  auto lock_holder = database_connection::get_connection();
  ASSERT_TRUE(lock_holder.has_value());
  // Sets each value to itself: the data stays the same, but the statement still takes the write
  // lock, and it is not committed here.
  lock_holder->run("UPDATE configuration_int SET value = value");

  write_file("v2", std::string(7000, '2'));
  {
    const CapturedOutput quiet;
    EXPECT_THROW(static_cast<void>(insert_our_data("item", ".", "v2")), DatabaseError);
  }
  // An exact match of the whole listing also rules out a pending file left behind by the failed
  // attempt.
  EXPECT_EQ(data_folder_listing(), std::vector<std::string>{"item.aes"});
  EXPECT_EQ(owned_row("item")->data_version, Value(std::int64_t{1}));
  EXPECT_EQ(decrypted_content("item"), as_bytes(std::string(5000, '1')));
}

// The data file is streamed through the cipher in pieces; it must be byte for byte the
// one-call encryption of prefix and content.
TEST_F(InsertDataTest, StreamedEncryptionEqualsOneCallEncryption) {
  // The size is chosen to end in a partial block: with the 8-byte prefix, the total leaves 13
  // bytes over a multiple of 16.
  std::string content(3 * 1024 * 1024 + 5, '\0');
  // The fixed seed gives the same content on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  write_file("big", content);
  const Bytes key = internal::hex_decode("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  const encryption::Nonce start = 123456789;

  // 1000 and 4093 are not multiples of 16, so pieces end in the middle of a cipher block and the
  // cipher must carry the rest of its keystream into the next piece. The third value is the chunk
  // size the library itself defines.
  for (const std::size_t chunk : {std::size_t{1000}, std::size_t{4093}, insert_data::kStreamChunkBytes}) {
    SCOPED_TRACE(chunk);
    insert_data::ContentFile source("big");
    CipherHelper streaming(key, start);
    {
      files::ReplacementFile out("big.aes", files::kReadableByAllMode);
      insert_data::encrypt_file(
          source, streaming, [&](std::span<const std::uint8_t> bytes) { out.write(bytes); }, chunk);
      // finish comes before commit, and the inner scope ends before the file is read back, so the
      // comparison sees the completed big.aes.
      out.finish();
      out.commit();
    }
    const Bytes streamed = as_bytes(files::read_whole("big.aes"));
    ASSERT_EQ(streamed.size(), content.size() + 8);

    CipherHelper one_call(key, start);
    // The prefix is not known in advance, so it is recovered from the streamed file's first 8
    // bytes. A separate cipher does this, because using one_call would move its counter before the
    // encryption that is compared.
    Bytes prefixed = CipherHelper(key, start).decrypt(std::span(streamed).first(8));
    prefixed.insert(prefixed.end(), content.begin(), content.end());
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(one_call.encrypt(prefixed) == streamed);
    // Equal output is not enough: the final counter is where the next version starts, so streaming
    // must not count a split block twice.
    EXPECT_EQ(streaming.get_nonce(), one_call.get_nonce());
  }
}

// Encryption and writing overlap, a piece apart: a failed write ends the encryption with its
// error and nothing is written after it, and a file that changed length while it was read is
// refused with the write of the pieces before stopped cleanly.
TEST_F(InsertDataTest, StreamedEncryptionStopsAtAFailedWriteOrAChangedFile) {
  const Bytes key = internal::hex_decode("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  constexpr std::size_t kChunk = 1000;
  struct Case {
    const char* what;
    std::size_t length;          // of the file, in pieces of kChunk bytes
    int failing_write;           // 1 is the prefix; 0: no write fails
    std::int64_t length_change;  // made to the file once it is opened
    const char* error;
  };
  const Case cases[] = {
      {"the prefix cannot be written", 5500, 1, 0, "disk full"},
      {"the first piece cannot be written", 5500, 2, 0, "disk full"},
      {"a piece in the middle cannot be written", 5500, 4, 0, "disk full"},
      {"the last piece cannot be written", 5500, 7, 0, "disk full"},
      {"the only piece cannot be written", 900, 2, 0, "disk full"},
      {"the file shrank", 5500, 0, -1500, "file shrank while being read: content"},
      {"the first piece cannot be written and the file ends before the second", 5500, 2, -4000, "disk full"},
      {"the file grew", 5500, 0, 1, "file grew while being read: content"},
      {"a file of one piece grew", 900, 0, 1, "file grew while being read: content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("content", std::string(c.length, 'c'));
    insert_data::ContentFile source("content");
    if (c.length_change != 0) {
      fs::resize_file("content", static_cast<std::uintmax_t>(static_cast<std::int64_t>(c.length) + c.length_change));
    }
    CipherHelper cipher(key, 1);
    int writes = 0;
    const auto write = [&](std::span<const std::uint8_t> /*bytes*/) {
      if (++writes == c.failing_write) throw FileError("disk full");
    };
    EXPECT_EQ(testing::error_text_of<FileError>([&] { insert_data::encrypt_file(source, cipher, write, kChunk); }),
              c.error);
    if (c.failing_write != 0) {
      EXPECT_EQ(writes, c.failing_write) << "a piece was written after the failed one";
    }
  }
}

TEST_F(InsertDataTest, DataExistsMatchesTheExactName) {
  write_file("f", "x");
  ASSERT_TRUE(insert_quietly("Name", ".", "f"));
  EXPECT_TRUE(data_exists("Name"));
  // Each name differs from "Name" in one way: letter case, a trailing space, a missing last
  // letter, an SQL wildcard, or being empty. A LIKE comparison or a trimmed one would accept some
  // of them.
  for (const char* other : {"name", "Name ", "Nam", "%", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(data_exists(other));
  }
}

// At most one break goes, and "\r\n" counts as one. "a\n\r" shows the difference: that order is
// not a pair, so just the "\r" is removed and "a\n" remains.
TEST(ChompTest, RemovesOneTrailingLineBreak) {
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},         {"abc", "abc"},         {"abc\n", "abc"}, {"abc\r\n", "abc"}, {"abc\r", "abc"},
      {"a\n\n", "a\n"}, {"a\r\n\r\n", "a\r\n"}, {"a\n\r", "a\n"}, {"\n", ""},         {"a\nb", "a\nb"},
  };
  for (const auto& [input, expected] : kCases) {
    SCOPED_TRACE(::testing::PrintToString(input));
    EXPECT_EQ(chomp(input), expected);
  }
}

TEST(StoredKeyTest, OnlyHexTextIsAKeyAndOnlyTheThrowingFormRefusesOtherText) {
  const struct {
    const char* name;
    Value stored;
    std::optional<Bytes> key;
    bool other_text;  // text that is no key: stored_key() throws where parse_stored_key() gives nothing
  } kCases[] = {
      {"nothing", Value(), std::nullopt, false},
      {"an integer", Value(std::int64_t{255}), std::nullopt, false},
      {"bytes", Value(Bytes{0x00, 0xff}), std::nullopt, false},
      {"hex text", Value("00ff"), Bytes{0x00, 0xff}, false},
      {"hex text in capitals with a line break", Value("00FF\r\n"), Bytes{0x00, 0xff}, false},
      {"hex text with whitespace between groups", Value(" 00 ff "), Bytes{0x00, 0xff}, false},
      {"the empty text", Value(""), Bytes{}, false},
      {"text that is not hex", Value("00fg"), std::nullopt, true},
      {"an odd number of digits", Value("0ff"), std::nullopt, true},
      {"two line breaks", Value("00ff\n\n"), Bytes{0x00, 0xff}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_stored_key(c.stored), c.key);
    if (c.other_text) {
      EXPECT_THROW(static_cast<void>(stored_key(c.stored)), CryptoError);
    } else {
      EXPECT_EQ(stored_key(c.stored), c.key);
    }
  }
}

// Uses the plain node folder fixture, since changing the working directory needs no database.
class CwdTest : public testing::NodeFolderTest {};

// The working directory belongs to the whole process, so a scope that failed to restore it would
// break relative paths in later code. Covered are normal exit, exit by exception, and a
// constructor that throws and must leave the directory unchanged.
TEST_F(CwdTest, RestoresTheWorkingDirectoryOnEveryExit) {
  fs::create_directory("inner");
  const fs::path before = fs::current_path();
  {
    const cwd scope("inner");
    EXPECT_EQ(fs::current_path(), before / "inner");
  }
  EXPECT_EQ(fs::current_path(), before);
  try {
    const cwd scope("inner");
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_THROW(cwd("no such folder"), FileError);
  EXPECT_EQ(fs::current_path(), before);
}

// --- Folders --------------------------------------------------------------------------------

struct Member {
  char type;  // 'f' regular file, 'l' symbolic link, '?' other
  std::string content_or_target;
  bool operator==(const Member&) const = default;
};

// names keeps order and repeats, while the maps are keyed by name for lookup. Permissions and
// times are kept apart from Member so that whole-map comparisons do not depend on them.
struct ArchiveContent {
  std::vector<std::string> names;  // in archive order
  std::map<std::string, Member> members;
  std::map<std::string, std::pair<mode_t, time_t>> permissions_and_mtime;
  bool gnu_format = false;
};

// Unpacks the archive in memory, without writing to disk, so links and odd paths are seen as
// stored. The unique_ptr frees the reader on the throwing path too; tar_gz must stay alive while
// reading, as libarchive reads from its buffer.
ArchiveContent read_archive(const Bytes& tar_gz) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(reader.get()));
  }
  ArchiveContent result;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    // The format is known once a header has been read, so it is set inside the loop; an archive
    // without entries leaves gnu_format false.
    result.gnu_format = archive_format(reader.get()) == ARCHIVE_FORMAT_TAR_GNUTAR;
    // Copied into a string because the entry belongs to the reader and is reused for the next
    // header.
    const std::string name = archive_entry_pathname(entry);
    Member member{'?', ""};
    if (archive_entry_filetype(entry) == AE_IFREG) {
      member.type = 'f';
      char buffer[4096];
      la_ssize_t count;
      // archive_read_data returns 0 at the end of the entry and a negative value on error; both
      // end the loop, so the size conversion below sees positive counts.
      while ((count = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
        member.content_or_target.append(buffer, static_cast<std::size_t>(count));
      }
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
      member = {'l', archive_entry_symlink(entry)};
    }
    result.names.push_back(name);
    result.members.emplace(name, member);
    result.permissions_and_mtime.emplace(name, std::pair(archive_entry_perm(entry), archive_entry_mtime(entry)));
  }
  return result;
}

// While it lives, the library's console lines go nowhere, and `action` runs once, as soon as the
// text written so far contains `trigger`: a way to act at a chosen point of an insertion.
class ConsoleTrigger : private std::streambuf {
 public:
  ConsoleTrigger(std::string trigger, std::function<void()> action)
      : trigger_(std::move(trigger)),
        action_(std::move(action)),
        stream_(this),
        previous_(console::set_output(stream_)) {}
  ConsoleTrigger(const ConsoleTrigger&) = delete;
  ConsoleTrigger& operator=(const ConsoleTrigger&) = delete;
  ~ConsoleTrigger() override { console::set_output(previous_); }

 private:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) take(std::string(1, traits_type::to_char_type(c)));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    take(std::string(text, static_cast<std::size_t>(count)));
    return count;
  }
  void take(const std::string& text) {
    text_ += text;
    if (action_ && text_.find(trigger_) != std::string::npos) std::exchange(action_, nullptr)();
  }

  std::string trigger_;
  std::function<void()> action_;
  std::string text_;
  std::ostream stream_;
  std::ostream& previous_;
};

// The base constructor runs first, so the tree is built inside an already prepared node folder.
class InsertFolderTest : public InsertDataTest {
 protected:
  // base/tree: two files, a subfolder with a file, an empty folder, links to a file, to the
  // subfolder and to nothing.
  InsertFolderTest() {
    write_file("base/tree/a.txt", "alpha");
    write_file("base/tree/b.dat", "beta");
    write_file("base/tree/sub/c.txt", "gamma");
    fs::create_directories("base/tree/empty");
    // A link target is relative to the folder that holds the link, so "a.txt" means
    // base/tree/a.txt, not a file in the working directory.
    fs::create_symlink("a.txt", "base/tree/link_to_a");
    fs::create_symlink("sub", "base/tree/link_to_sub");
    fs::create_symlink("nowhere", "base/tree/dangling");
  }

  [[nodiscard]] ArchiveContent archived(std::string_view name) const { return read_archive(decrypted_content(name)); }
};

TEST_F(InsertFolderTest, ArchivesMatchingFilesAndLinksAndRemovesTheArchive) {
  fs::permissions("base/tree/a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A fixed time far in the past cannot be confused with the moment the archive was made. It is
  // set after the file is written, since writing would renew it.
  const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "base/tree/a.txt", times, 0), 0);
  CapturedOutput output;
  insert_folder("tree", "base", "tree", "\\.txt$|link|dangling");
  const Lines lines = output.lines();

  // One title line, five lines for the walked entries (four in the top folder, one in sub) and the
  // four header lines of the insertion that follows.
  ASSERT_EQ(lines.size(), 1u + 5u + 4u) << output.text();
  EXPECT_EQ(lines[0], "Insert folder: tree");
  // The top folder's entries (in listing order, so compared as a set) come before the
  // subfolder's; the empty folder and the link to a folder give no line.
  Lines top(lines.begin() + 1, lines.begin() + 5);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (Lines{"# ADD: tree/a.txt", "# ADD: tree/dangling", "# ADD: tree/link_to_a", "# SKIP: tree/b.dat"}));
  EXPECT_EQ(lines[5], "# ADD: tree/sub/c.txt");
  EXPECT_EQ(Lines(lines.begin() + 6, lines.end()), header_lines("tree", "base", "tree.tar.gz"));

  const ArchiveContent content = archived("tree");
  EXPECT_TRUE(content.gnu_format);
  const std::map<std::string, Member> expected{
      {"tree/a.txt", {'f', "alpha"}},
      {"tree/sub/c.txt", {'f', "gamma"}},
      {"tree/link_to_a", {'l', "a.txt"}},
      {"tree/dangling", {'l', "nowhere"}},
  };
  EXPECT_EQ(content.members, expected);
  EXPECT_EQ(content.names.back(), "tree/sub/c.txt");
  // Mode 0640 is the owner read, owner write and group read set above, and the time is the one
  // given to utimensat, so both come from the file and not from defaults.
  EXPECT_EQ(content.permissions_and_mtime.at("tree/a.txt"), std::pair(mode_t{0640}, time_t{1'600'000'000}));
  EXPECT_EQ(owned_row("tree")->originalfilename, Value("tree.tar.gz"));
  EXPECT_FALSE(fs::exists("base/tree.tar.gz"));
  // Archiving works with paths relative to the base folder, so the directory has to be back where
  // it was after a successful run as well.
  EXPECT_EQ(fs::current_path(), working_directory());
}

TEST_F(InsertFolderTest, SilentPrintsOnlyTheInsertionLines) {
  CapturedOutput output;
  insert_folder("quiet", "base", "tree", "", true);
  // The archive is named after the item, not the folder: "quiet" gives quiet.tar.gz although the
  // folder is "tree".
  EXPECT_EQ(output.lines(), header_lines("quiet", "base", "quiet.tar.gz"));
  // The five are a.txt, b.dat, link_to_a, dangling and sub/c.txt; the empty folder and the link to
  // a folder become no members.
  EXPECT_EQ(archived("quiet").members.size(), 5u) << "an empty pattern matches every path";
}

// A missing folder below an existing base is not an error: the walk finds nothing, and an archive
// without members is still inserted as the item. A missing base folder, by contrast, throws.
TEST_F(InsertFolderTest, FolderThatDoesNotExistGivesAnEmptyArchive) {
  CapturedOutput output;
  insert_folder("none", "base", "no_such_folder", ".");
  EXPECT_EQ(output.lines(), plus({"Insert folder: no_such_folder"}, header_lines("none", "base", "none.tar.gz")));
  EXPECT_TRUE(archived("none").names.empty());
  EXPECT_FALSE(fs::exists("base/none.tar.gz"));
}

// The insertion writes no archive file, so a walk of the base folder never meets one of its own;
// a file of the user's that happens to have the archive's name is archived like any other.
TEST_F(InsertFolderTest, WalkingTheBaseFolderArchivesAUsersOwnArchiveLikeAnyFile) {
  write_file("base/self.tar.gz", "the user's own archive");
  CapturedOutput output;
  insert_folder("self", "base", ".", "\\.(txt|gz)$");
  const Lines lines = output.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "# ADD: ./self.tar.gz"), 1) << output.text();
  const ArchiveContent content = archived("self");
  EXPECT_EQ(content.members.at("./self.tar.gz"), (Member{'f', "the user's own archive"}));
  EXPECT_EQ(content.members.at("./tree/a.txt"), (Member{'f', "alpha"}));
  EXPECT_EQ(files::read_whole("base/self.tar.gz"), "the user's own archive");
}

// Member names in a tar file are kept relative so that unpacking lands below the chosen folder;
// substr(1) drops the one leading slash from the expected name.
TEST_F(InsertFolderTest, AbsoluteFolderGivesMemberNamesWithoutTheLeadingSlash) {
  const std::string absolute = (working_directory() / "base" / "tree" / "sub").string();
  {
    const CapturedOutput quiet;
    insert_folder("abs", "base", absolute, "c\\.txt");
  }
  const std::string expected_name = (absolute + "/c.txt").substr(1);
  EXPECT_EQ(archived("abs").names, std::vector<std::string>{expected_name});
}

// Long names and link targets take GNU headers of their own, and random content grows under
// gzip: the counter values reserved for the archive still cover it, new and updated.
TEST_F(InsertFolderTest, LongPathsKeepTheirWholeName) {
  const std::string long_name(150, 'n');
  const std::string long_target(200, 't');
  write_file("base/tree/sub/" + long_name, "long");
  fs::create_symlink(long_target, "base/tree/sub/" + long_name + ".link");
  std::mt19937 generator(20);
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(generator());
  write_file("base/tree/sub/" + long_name + ".noise", noise);
  // Targets near the longest a link can have, of letters that gzip cannot squeeze much: their
  // long-link headers are most of the archive.
  std::vector<std::string> long_targets;
  for (int link = 0; link < 40; ++link) {
    std::string target(4000, 'a');
    for (char& c : target) c = static_cast<char>('A' + generator() % 58);
    long_targets.push_back(target);
    fs::create_symlink(target, "base/tree/sub/" + long_name + ".far" + std::to_string(link));
  }
  for (int version = 1; version <= 2; ++version) {
    SCOPED_TRACE(version);
    {
      const CapturedOutput quiet;
      insert_folder("long", "base", "tree/sub", "n{150}");
    }
    const ArchiveContent content = archived("long");
    EXPECT_EQ(content.members.at("tree/sub/" + long_name), (Member{'f', "long"}));
    EXPECT_EQ(content.members.at("tree/sub/" + long_name + ".link"), (Member{'l', long_target}));
    EXPECT_EQ(content.members.at("tree/sub/" + long_name + ".noise"), (Member{'f', noise}));
    for (std::size_t link = 0; link < long_targets.size(); ++link) {
      EXPECT_EQ(content.members.at("tree/sub/" + long_name + ".far" + std::to_string(link)),
                (Member{'l', long_targets[link]}));
    }
  }
}

// A file that changes between the walk and its archiving would no longer match the size the
// archive's counter values were reserved for: the insertion fails, leaves nothing behind and
// restores the working directory.
TEST_F(InsertFolderTest, FileChangedAfterTheWalkFailsTheInsertion) {
  const struct {
    const char* label;
    const char* path;  // as the walk prints it
    std::function<void()> change;
  } kChanges[] = {
      {"grows", "tree/a.txt", [] { write_file("base/tree/a.txt", "alpha and more"); }},
      {"shrinks", "tree/a.txt", [] { write_file("base/tree/a.txt", ""); }},
      {"becomes a link of the same length", "tree/a.txt",
       [] {
         fs::remove("base/tree/a.txt");
         fs::create_symlink("b.dat", "base/tree/a.txt");
       }},
      {"link gets a longer target", "tree/link_to_a",
       [] {
         fs::remove("base/tree/link_to_a");
         fs::create_symlink("sub/c.txt", "base/tree/link_to_a");
       }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.label);
    fs::remove_all("base/tree/a.txt");
    write_file("base/tree/a.txt", "alpha");
    fs::remove("base/tree/link_to_a");
    fs::create_symlink("a.txt", "base/tree/link_to_a");
    // The walk is over once the insertion's header lines appear; the archive is made after them.
    const ConsoleTrigger after_the_walk("Insert new/update data:\n", c.change);
    try {
      insert_folder("changed", "base", "tree", ".");
      ADD_FAILURE() << "a changed file was archived";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("file changed while being archived: ") + c.path);
    }
    EXPECT_EQ(fs::current_path(), working_directory());
    EXPECT_FALSE(data_exists("changed"));
    EXPECT_TRUE(data_folder_listing().empty());
  }
}

// Whatever sits at "<name>.tar.gz" in the base folder, the user's own file, a hard link or a
// symbolic link to someone else's file, a FIFO or a folder, the insertion neither writes, reads,
// replaces nor removes it.
TEST_F(InsertFolderTest, NothingAtTheArchivesNameIsTouched) {
  write_file("victim", "someone else's file");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } kPlanted[] = {
      {"own", [](const fs::path& at) { write_file(at, "the user's own archive"); }},
      {"hard_link", [](const fs::path& at) { fs::create_hard_link("victim", at); }},
      {"symbolic_link", [](const fs::path& at) { fs::create_symlink("../victim", at); }},
      {"fifo", [](const fs::path& at) { testing::make_fifo(at); }},
      {"folder", [](const fs::path& at) { fs::create_directories(at); }},
  };
  for (const auto& planted : kPlanted) {
    SCOPED_TRACE(planted.name);
    const fs::path at = fs::path("base") / (std::string(planted.name) + ".tar.gz");
    planted.plant(at);
    struct stat before {};
    ASSERT_EQ(::lstat(at.c_str(), &before), 0);
    const std::string content_before = S_ISREG(before.st_mode) ? files::read_whole(at) : "";
    // A reader at the FIFO lets a writer open it without blocking, and shows what it sent.
    const int fifo_reader = S_ISFIFO(before.st_mode) ? ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

    {
      const CapturedOutput quiet;
      insert_folder(planted.name, "base", "tree", ".");
    }
    EXPECT_TRUE(data_exists(planted.name));
    EXPECT_EQ(archived(planted.name).members.at("tree/a.txt"), (Member{'f', "alpha"}));

    struct stat after {};
    ASSERT_EQ(::lstat(at.c_str(), &after), 0) << "removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(files::read_whole(at), content_before);
    }
    if (fifo_reader >= 0) {
      char byte;
      EXPECT_EQ(::read(fifo_reader, &byte, 1), 0) << "the FIFO received bytes";
      ::close(fifo_reader);
    }
    EXPECT_EQ(files::read_whole("victim"), "someone else's file");
  }
}

// The archive has no file of its own, so only "<name>.aes" limits a folder item's name.
TEST_F(InsertFolderTest, EveryNameWhoseDataFileNameFitsInserts) {
  for (const std::size_t length : {std::size_t{249}, std::size_t{250}, std::size_t{251}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    {
      const CapturedOutput quiet;
      insert_folder(name, "base", "tree", "a\\.txt");
      insert_folder(name, "base", "tree", "a\\.txt");
    }
    EXPECT_EQ(owned_row(name)->data_version, Value(std::int64_t{2}));
    EXPECT_EQ(owned_row(name)->originalfilename, Value(name + ".tar.gz"));
    EXPECT_EQ(archived(name).members.at("tree/a.txt"), (Member{'f', "alpha"}));
  }
  const std::string too_long(252, 'n');
  const CapturedOutput quiet;
  try {
    insert_folder(too_long, "base", "tree", ".");
    ADD_FAILURE() << "a name whose data file name is 256 bytes long inserted";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("File name too long"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(owned_row(too_long).has_value());
}

// Depth first: everything under one subfolder comes out before the next subfolder starts.
TEST_F(InsertFolderTest, WalkFinishesEachSubfolderBeforeTheNext) {
  write_file("base/walk/s1/x", "");
  write_file("base/walk/s1/deep/y", "");
  write_file("base/walk/s2/z", "");
  write_file("base/walk/top", "");
  CapturedOutput output;
  insert_folder("walk", "base", "walk", ".");
  Lines added = output.lines();
  // What remains after these two steps is one line for each walked file, in the order of the walk.
  added.erase(added.begin());      // "Insert folder:"
  added.resize(added.size() - 4);  // the insertion's header lines
  ASSERT_EQ(added.size(), 4u) << output.text();
  EXPECT_EQ(added[0], "# ADD: walk/top");
  // The order of sibling folders depends on the directory listing, so both orders are accepted.
  // Inside s1, its own file x must come before the deeper y in either case.
  const Lines s1_first{"# ADD: walk/s1/x", "# ADD: walk/s1/deep/y", "# ADD: walk/s2/z"};
  const Lines s2_first{"# ADD: walk/s2/z", "# ADD: walk/s1/x", "# ADD: walk/s1/deep/y"};
  const Lines rest(added.begin() + 1, added.end());
  EXPECT_TRUE(rest == s1_first || rest == s2_first) << output.text();
  // The prefix "# ADD: " is 7 characters long, so substr(7) leaves the member name; archive order
  // must equal printed order.
  EXPECT_EQ(archived("walk").names,
            (std::vector<std::string>{"walk/top", rest[0].substr(7), rest[1].substr(7), rest[2].substr(7)}));
}

// The pattern and the base folder are checked before the archive file is created, so a failure
// leaves nothing to clean up, and the missing base folder is not created either.
TEST_F(InsertFolderTest, InvalidPatternOrBaseFolderFailsBeforeAnyArchiveExists) {
  const CapturedOutput quiet;
  EXPECT_THROW(insert_folder("bad", "base", "tree", "(unclosed"), Error);
  EXPECT_THROW(insert_folder("bad", "no_such_base", "tree", "."), FileError);
  EXPECT_FALSE(fs::exists("base/bad.tar.gz"));
  EXPECT_FALSE(fs::exists("no_such_base"));
  EXPECT_EQ(fs::current_path(), working_directory());
  EXPECT_FALSE(data_exists("bad"));
}

// The name also forms the archive's path, so "../up" would put up.tar.gz beside the base folder.
// It is refused before archiving: no ADD lines and no insertion header appear, and the call
// returns without throwing.
TEST_F(InsertFolderTest, RefusesANameThatWouldLeaveTheBaseFolder) {
  CapturedOutput output;
  insert_folder("../up", "base", "tree", ".");
  EXPECT_EQ(output.lines(), (Lines{"Insert folder: tree", "#Error: item name contains a slash: ../up"}));
  EXPECT_FALSE(fs::exists("up.tar.gz"));
  EXPECT_EQ(owned_row_count(), 0u);
}

TEST_F(InsertFolderTest, SecondInsertionIsANewVersionOfTheSameItem) {
  {
    const CapturedOutput quiet;
    insert_folder("tree", "base", "tree", "a\\.txt");
    write_file("base/tree/a.txt", "alpha, edited");
    insert_folder("tree", "base", "tree", "a\\.txt");
  }
  EXPECT_EQ(owned_row("tree")->data_version, Value(std::int64_t{2}));
  EXPECT_EQ(archived("tree").members.at("tree/a.txt"), (Member{'f', "alpha, edited"}));
  // The version keeps the counter values of its archive only, as a file's version does.
  const OwnedRow row = owned_row("tree").value();
  const auto blocks = static_cast<std::int64_t>((decrypted_content("tree").size() + 8 + 15) / 16);
  EXPECT_EQ(std::get<std::int64_t>(row.next_safe_iv), std::get<std::int64_t>(row.iv) + blocks);
}

}  // namespace
}  // namespace velquorra::insert_data
