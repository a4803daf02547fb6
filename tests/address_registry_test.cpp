// The address translation files: names and paths, creation, reading, comparison with the current
// holders, rewriting and refreshing, and the copy into the node program's tr/sub file.
#include "velquorra/address_registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/capture.hpp"
#include "support/error_text.hpp"
#include "support/node_folder.hpp"
#include "support/tr_sub_file.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/error.hpp"
#include "velquorra/insert_data.hpp"

namespace velquorra::address_registry {
namespace {

namespace db = velquorra::database_connection;
namespace fs = std::filesystem;
using testing::AddressListRow;
using testing::CapturedOutput;
using testing::TrSubFile;
using Lines = std::vector<std::string>;
using Entries = std::vector<AddressMap::value_type>;

// The fixture stores this key as the node's own public key, so it is the key under which this node
// appears among the holders of an item.
constexpr std::string_view kOwnKey = "0123456789abcdef-own-public-key";
// The address has to equal the ip and port settings of a newly created node database. This node is
// counted among the current holders, so nearly every expected list begins with this entry.
const AddressMap::value_type kOwn{std::string(kOwnKey), {"127.0.0.1", "46000"}};
// The peers differ in key, ip and port alike, so a value taken from the wrong row or column shows
// up in a comparison.
const AddressMap::value_type kPeerA{"peer-a-key", {"10.0.0.1", "46001"}};
const AddressMap::value_type kPeerB{"peer-b-key", {"10.0.0.2", "46002"}};

// A row of either table of an address translation file.
struct FileRow {
  std::int64_t id = 0;
  std::string pubkey;
  std::string ip;
  std::string port;
  // The id takes part in the comparison. Tests can therefore tell rows that were left alone from
  // rows that were deleted and written again with the same content.
  bool operator==(const FileRow&) const = default;
};
using FileRows = std::vector<FileRow>;

// FileRows with the ids first..first+n-1 for the entries, in their order.
FileRows numbered(std::int64_t first, const Entries& entries) {
  FileRows rows;
  // Each entry takes the present id and then moves it on, so numbered(3, {kOwn, kPeerA}) gives the
  // ids 3 and 4.
  for (const auto& [key, entry] : entries) rows.push_back({first++, key, entry.ip, entry.port});
  return rows;
}

// Copies in the map's own iteration order, so comparing the results checks the order of the
// entries as well as their content.
Entries entries_of(const AddressMap& map) { return Entries(map.begin(), map.end()); }

// The four lines that storing a translation file as an owned item prints before it looks for the
// file. They appear even when the file then turns out to be missing.
Lines header_lines(std::string_view item, std::string_view file) {
  return {"Insert new/update data:", "Name: " + std::string(item), "Folder: trans", "File: " + std::string(file)};
}

// Takes the first list by value, so the caller's lines are unchanged and a common beginning can be
// reused for several expectations.
Lines plus(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// A connection that cannot be opened comes back as an empty optional. Turning it into an exception
// that names the path stops the test there instead of letting it use a connection that does not
// exist.
db::Connection open_file(const fs::path& path) {
  std::optional<db::Connection> connection = db::get_connection(true, path.string());
  if (!connection) throw std::runtime_error("cannot open " + path.string());
  return std::move(*connection);
}

// The same text that CreatedFilesHoldBothTablesEmptySoTheyDoNotMatchTheHolders finds in the files
// the library creates. A file built from these two statements has the right layout, so when one is
// refused, the cause is its place, its size or its content.
constexpr std::string_view kCreateAddress =
    "CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR)";
constexpr std::string_view kCreateOther =
    "CREATE TABLE other_tr_sub_address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR)";

// Runs `statements` on the SQLite file at `path`, creating it when absent, and commits.
void write_sqlite_file(const fs::path& path, const std::vector<std::string>& statements) {
  // All the statements share the one commit at the end. If one of them throws, the commit is not
  // reached.
  db::Connection connection = open_file(path);
  for (const std::string& statement : statements) connection.run(statement);
  connection.commit();
}

// An SQLite file laid out as a translation file, written wherever `path` says (the library writes
// them only in "trans").
void write_translation_layout(const fs::path& path) {
  write_sqlite_file(path, {std::string(kCreateAddress), std::string(kCreateOther)});
}

// Reads the whole file in binary for comparisons before and after an operation. A file that cannot
// be opened gives an empty string, not an error.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Calls `operation`; the text of the DatabaseError it throws, or "" when it throws none.
std::string database_error_of(const std::function<void()>& operation) {
  return testing::error_text_of<DatabaseError>(operation);
}

// A node database with this node's key pair and default settings (ip 127.0.0.1, port 46000), and
// the folder "trans". The working directory is the program folder, as when the node runs from its
// own folder, unless a test moves it.
class AddressRegistryTest : public testing::NodeFolderTest {
 protected:
  // The order matters. The working directory is set first, so relative paths and the program
  // folder mean the same place. The folder "trans" is made here because creating a translation
  // file does not make it. The key pair needs the database, and `quiet` swallows anything printed
  // while it is stored.
  AddressRegistryTest() {
    fs::current_path(program_folder());
    create_node_database();
    fs::create_directory(program_folder() / "trans");
    const CapturedOutput quiet;
    database_query::set_rsa_hex_keys("own private", kOwnKey);
  }

  // An owned item row with the defaults of insertion; its id.
  static std::int64_t add_item(std::string_view name) {
    // Writes the row directly, so no file, key or version step of a real insertion takes part. The
    // id is then looked up by name, which means each test has to give its items different names;
    // `value()` throws if the row is not found.
    db::insert("INSERT INTO data_owned (name, originalfilename, key, pubkey) VALUES (?, 'orig', '00ff', ?)",
               {std::string(name), std::string(kOwnKey)});
    return database_query::get_link_dataid_by_name(name).value();
  }

  // Registers the peer quietly; its node id.
  static std::int64_t add_peer(const AddressMap::value_type& peer) {
    const CapturedOutput quiet;
    // The same peer may be registered again when it holds several items. The id is looked up by
    // key afterwards, so callers do not depend on what the registration returns.
    database_query::insert_node(peer.second.ip, peer.second.port, peer.first);
    return database_query::get_nodeid(peer.first);
  }

  // Makes the peer a holder of the item; the new finger's id.
  static std::int64_t add_holder(std::int64_t item, const AddressMap::value_type& peer) {
    database_query::insert_finger(add_peer(peer), item);
    // SQLite gives a new row an id above those present, so the highest id right after the
    // insertion is the new finger. The aggregate yields a row in any case, so the result can be
    // dereferenced.
    return std::get<std::int64_t>(*db::query_one("SELECT MAX(id) FROM finger"));
  }

  static FileRows table_rows(const fs::path& file, std::string_view table) {
    // Opens the file directly and not through the library, so expectations do not rest on the
    // reading code under test. The table name is joined into the statement because SQL parameters
    // can stand for values but not for names. Sorting by id makes the row order certain.
    db::Connection connection = open_file(file);
    FileRows rows;
    for (const Row& row :
         connection.execute("SELECT id, pubkey, ip, port FROM " + std::string(table) + " ORDER BY id").fetch_all()) {
      rows.push_back({std::get<std::int64_t>(row[0]), to_text(row[1]), to_text(row[2]), to_text(row[3])});
    }
    return rows;
  }

  static void add_file_row(const fs::path& file, std::string_view table, const Params& pubkey_ip_port) {
    db::Connection connection = open_file(file);
    // The three values are bound as they are, so a test can store a NULL or an integer where the
    // library would write text. The id is left out and assigned by the table.
    connection.run("INSERT INTO " + std::string(table) + " (pubkey, ip, port) VALUES (?, ?, ?)", pubkey_ip_port);
    connection.commit();
  }

  // An absolute path in the program folder, where the library opens its files. It stays right
  // after a test has moved the working directory.
  [[nodiscard]] fs::path tr_file(std::string_view name) const { return program_folder() / get_trans_file_path(name); }
  [[nodiscard]] fs::path sub_file(std::string_view name) const { return program_folder() / get_sub_file_path(name); }

  static void create_files(std::string_view name) {
    const CapturedOutput quiet;
    create_address_registry_files(name);
  }
};

// --- Names and paths ------------------------------------------------------------------------

TEST(AddressRegistryNames, NameAndPathOfEachFileOfAnItem) {
  // No fixture is used, since these functions only build text and need neither database nor
  // folder. Both folders are the same "trans", so the suffixes _tr and _sub are what keeps the two
  // files of an item apart.
  struct Case {
    const char* operation;
    std::function<std::string()> call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"get_translation_folder", [] { return get_translation_folder(); }, "trans"},
      {"get_substitution_folder", [] { return get_substitution_folder(); }, "trans"},
      {"generate_trans_name", [] { return generate_trans_name("photos"); }, "photos_tr"},
      {"generate_sub_name", [] { return generate_sub_name("photos"); }, "photos_sub"},
      {"generate_trans_file_name", [] { return generate_trans_file_name("photos"); }, "photos_tr.atf"},
      {"generate_sub_file_name", [] { return generate_sub_file_name("photos"); }, "photos_sub.atf"},
      {"get_trans_file_path", [] { return get_trans_file_path("photos"); }, "trans/photos_tr.atf"},
      {"get_sub_file_path", [] { return get_sub_file_path("photos"); }, "trans/photos_sub.atf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(c.call(), c.expected);
  }
}

// --- Creating ---------------------------------------------------------------------------------

TEST_F(AddressRegistryTest, CreatedFilesHoldBothTablesEmptySoTheyDoNotMatchTheHolders) {
  add_item("photos");
  CapturedOutput output;
  create_address_registry_files("photos");

  for (const fs::path& file : {tr_file("photos"), sub_file("photos")}) {
    SCOPED_TRACE(file.string());
    db::Connection connection = open_file(file);
    // SQLite adds sqlite_sequence by itself for AUTOINCREMENT columns, so it is left out. Sorting
    // by rowid gives the order of creation, and the stored SQL is compared as text, so even a
    // change of spacing in the library's statements fails here.
    EXPECT_EQ(
        connection.execute("SELECT name, sql FROM sqlite_master WHERE name != 'sqlite_sequence' ORDER BY rowid")
            .fetch_all(),
        (std::vector<Row>{
            {"address", "CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR)"},
            {"other_tr_sub_address",
             "CREATE TABLE other_tr_sub_address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port "
             "CHAR)"}}));
    EXPECT_EQ(table_rows(file, "address"), FileRows{});
    EXPECT_EQ(table_rows(file, "other_tr_sub_address"), FileRows{});
  }
  EXPECT_FALSE(verify_addres_database("photos")) << "the current holders always include this node";
  EXPECT_EQ(output.text(), "");
}

TEST_F(AddressRegistryTest, CreatingAnExistingFileAgainIsADatabaseError) {
  create_files("photos");
  // Creating over an existing file throws, whereas a file that cannot be opened or stands in a
  // refused place is reported by a printed line and the call returns.
  EXPECT_THROW(create_tr_sub_database_file(get_trans_file_path("photos")), DatabaseError);
}

TEST_F(AddressRegistryTest, AFileThatCannotBeOpenedIsNotCreated) {
  // Works because the folder is still empty: fs::remove does not delete a folder with files in it.
  // Without the folder SQLite cannot open a file in it, and the library must not make the folder
  // to help.
  fs::remove(program_folder() / "trans");
  CapturedOutput output;
  create_tr_sub_database_file("trans/photos_tr.atf");
  EXPECT_EQ(output.lines(), Lines{"unable to open database file"});
  EXPECT_FALSE(fs::exists(program_folder() / "trans"));
}

TEST_F(AddressRegistryTest, NewFilesAreOwnerOnlyWhateverTheUmask) {
  // With a mask of 0 the system takes no permission bits away, so owner-only files can only come
  // from the mode the library asks for. The previous mask is put back as soon as the files exist,
  // since it holds for the whole process.
  const mode_t previous = ::umask(0);
  create_files("photos");
  ::umask(previous);
  for (const fs::path& file : {tr_file("photos"), sub_file("photos")}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Existence is tested in the working directory, the file opened in the program folder.
TEST_F(AddressRegistryTest, ExistenceIsTestedInTheWorkingDirectoryAndFilesOpenedInTheProgramFolder) {
  add_holder(add_item("photos"), kPeerA);
  // From here the two folders differ. The files are created in the program folder, while the
  // working directory has no "trans", so the existence test fails although the files are there.
  fs::current_path(working_directory());
  create_files("photos");
  ASSERT_TRUE(fs::exists(tr_file("photos")));
  ASSERT_FALSE(fs::exists(working_directory() / "trans"));

  CapturedOutput output;
  set_addresses("photos", true);
  EXPECT_EQ(table_rows(tr_file("photos"), "address"), FileRows{}) << "missing in the working directory: not written";
  EXPECT_EQ(entries_of(get_addresses_from_translation_file("photos")), Entries{});
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(entries_of(load_adresses(get_trans_file_path("photos"))), Entries{});
  EXPECT_EQ(output.lines(), Lines{"load_adresses() could not find file: trans/photos_tr.atf"});

  fs::create_directory(working_directory() / "trans");
  // An empty file with the right name is enough to pass the existence test. The rows then go into
  // the real file in the program folder, and their ids start at 1, which confirms that the earlier
  // call wrote nothing.
  std::ofstream(working_directory() / get_trans_file_path("photos")).close();
  set_addresses("photos", true);
  EXPECT_EQ(table_rows(tr_file("photos"), "address"), numbered(1, {kOwn, kPeerA}));
  EXPECT_TRUE(verify_addres_database("photos"));
  EXPECT_EQ(fs::file_size(working_directory() / get_trans_file_path("photos")), 0u) << "only tested, never opened";
}

// --- Reading ----------------------------------------------------------------------------------

TEST_F(AddressRegistryTest, RowsBecomeAMapInRowOrderAndARepeatedKeyTakesItsLaterAddress) {
  create_files("photos");
  const fs::path file = tr_file("photos");
  add_file_row(file, "address", {"key-1", "10.0.0.1", "1"});
  add_file_row(file, "address", {"key-2", Value(), std::int64_t{46002}});
  add_file_row(file, "address", {"key-1", "10.0.0.3", "3"});
  add_file_row(file, "other_tr_sub_address", {"key-3", "10.0.0.4", "4"});

  const Entries own_rows{{"key-1", {"10.0.0.3", "3"}}, {"key-2", {"", "46002"}}};
  const Entries partner_rows{{"key-3", {"10.0.0.4", "4"}}};
  CapturedOutput output;
  EXPECT_EQ(entries_of(load_adresses(get_trans_file_path("photos"))), own_rows);
  // The second argument selects the partner table. The row with key-3 must show up here and must
  // be absent from the readings of the table `address`.
  EXPECT_EQ(entries_of(load_adresses(get_trans_file_path("photos"), true)), partner_rows);
  EXPECT_EQ(entries_of(get_addresses_from_translation_file("photos")), own_rows);
  EXPECT_EQ(entries_of(get_other_addresses_from_tr_sub_file(get_trans_file_path("photos"))), partner_rows);
  EXPECT_EQ(output.text(), "");
}

TEST_F(AddressRegistryTest, AMissingFileReadsAsAnEmptyMapAndOnlyLoadAdressesSaysSo) {
  // Two of the readers stay silent about a missing file, so the first check expects no output at
  // all. The message then comes from load_adresses alone, even when it is asked for the partner
  // table.
  CapturedOutput output;
  EXPECT_TRUE(get_addresses_from_translation_file("photos").empty());
  EXPECT_TRUE(get_other_addresses_from_tr_sub_file("trans/photos_sub.atf").empty());
  EXPECT_EQ(output.text(), "");
  EXPECT_TRUE(load_adresses("trans/photos_tr.atf", true).empty());
  EXPECT_EQ(output.lines(), Lines{"load_adresses() could not find file: trans/photos_tr.atf"});
  EXPECT_FALSE(fs::exists(tr_file("photos"))) << "reading creates nothing";
}

// --- Rewriting and comparing ------------------------------------------------------------------

TEST_F(AddressRegistryTest, RewrittenFileMatchesTheHoldersUntilTheyChange) {
  const std::int64_t photos = add_item("photos");
  // The finger's id is kept because one of the later changes removes exactly this holder.
  const std::int64_t finger_a = add_holder(photos, kPeerA);
  add_holder(photos, kPeerB);
  create_files("photos");

  CapturedOutput output;
  // The flag true selects the translation file. It records the holders of photos in `address` and
  // those of the partner item photos_sub in the other table.
  set_addresses("photos", true);
  EXPECT_EQ(table_rows(tr_file("photos"), "address"), numbered(1, {kOwn, kPeerA, kPeerB}));
  EXPECT_EQ(table_rows(tr_file("photos"), "other_tr_sub_address"), numbered(1, {kOwn}))
      << "no item photos_sub yet: this node alone";
  EXPECT_EQ(table_rows(sub_file("photos"), "address"), FileRows{}) << "the other file is left alone";
  EXPECT_TRUE(verify_addres_database("photos"));

  const std::int64_t peer_b = database_query::get_nodeid(kPeerB.first);
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"a holder is added",
       [&] {
         add_holder(photos, {"peer-c-key", {"10.0.0.5", "46005"}});
       }},
      {"a holder is removed", [&] { database_query::delete_finger(finger_a); }},
      {"a holder's ip changes", [&] { database_query::update_node_address(peer_b, "10.9.9.9", "46002"); }},
      {"a holder's port changes", [&] { database_query::update_node_address(peer_b, "10.9.9.9", "47000"); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.apply();
    // Checked before the rewrite: the file still holds the old state and must be seen as out of
    // date. The rewrite that follows has to bring it back to a match, so every change starts from
    // a file that agrees with the holders.
    EXPECT_FALSE(verify_addres_database("photos"));
    set_addresses("photos", true);
    EXPECT_TRUE(verify_addres_database("photos"));
  }
  EXPECT_EQ(output.text(), "");
}

TEST_F(AddressRegistryTest, TheOrderOfTheRecordedHoldersPlaysNoPart) {
  add_holder(add_item("photos"), kPeerA);
  create_files("photos");
  // The rows go in with the peer first and this node second, the reverse of what a rewrite
  // produces, so a comparison by position would fail.
  add_file_row(tr_file("photos"), "address", {kPeerA.first, kPeerA.second.ip, kPeerA.second.port});
  add_file_row(tr_file("photos"), "address", {kOwn.first, kOwn.second.ip, kOwn.second.port});
  EXPECT_TRUE(verify_addres_database("photos"));
}

TEST_F(AddressRegistryTest, RowIdsGoOnCountingAfterARewrite) {
  const std::int64_t photos = add_item("photos");
  add_holder(photos, kPeerA);
  add_holder(add_item("photos_tr"), kPeerB);
  create_files("photos");

  // A rewrite deletes the rows and inserts new ones, and AUTOINCREMENT does not give a deleted id
  // out again. The first call writes ids 1 and 2, the second 3 and 4, and a third with three
  // holders 5 to 7.
  set_addresses("photos", false);
  set_addresses("photos", false);
  EXPECT_EQ(table_rows(sub_file("photos"), "address"), numbered(3, {kOwn, kPeerA}));
  // For the substitution file the partner item is photos_tr, so peer B stands here and peer A in
  // `address`. Each table counts its own ids, so both have reached 3.
  EXPECT_EQ(table_rows(sub_file("photos"), "other_tr_sub_address"), numbered(3, {kOwn, kPeerB}));

  add_holder(photos, kPeerB);
  set_addresses("photos", false);
  EXPECT_EQ(table_rows(sub_file("photos"), "address"), numbered(5, {kOwn, kPeerA, kPeerB}));
}

TEST_F(AddressRegistryTest, PartnerHoldersMatchOnlyWhenBothItemsHaveTheSameHolders) {
  add_holder(add_item("photos"), kPeerA);
  const std::int64_t photos_sub = add_item("photos_sub");
  add_holder(photos_sub, kPeerA);
  const std::int64_t photos_tr = add_item("photos_tr");
  const std::int64_t finger_tr_b = add_holder(photos_tr, kPeerB);
  create_files("photos");
  // Both files must be written before the comparison, because it works on the partner holders
  // recorded in the file and not on those in the database.
  set_addresses("photos", true);
  set_addresses("photos", false);

  EXPECT_TRUE(verify_tr_sub_addresses("photos", true)) << "photos_sub is held where photos is";
  EXPECT_FALSE(verify_tr_sub_addresses("photos", false)) << "photos_tr is held by peer B, photos by peer A";

  database_query::delete_finger(finger_tr_b);
  add_holder(photos_tr, kPeerA);
  // The holders of the two items now agree in the database, yet the answer stays false until the
  // file is rewritten. A caller that needs a current answer has to call set_addresses first.
  EXPECT_FALSE(verify_tr_sub_addresses("photos", false)) << "the file still records peer B";
  set_addresses("photos", false);
  EXPECT_TRUE(verify_tr_sub_addresses("photos", false));

  add_holder(photos_sub, kPeerB);
  set_addresses("photos", true);
  EXPECT_FALSE(verify_tr_sub_addresses("photos", true)) << "photos_sub has a holder that photos has not";
}

// --- Refreshing -------------------------------------------------------------------------------

TEST_F(AddressRegistryTest, RefreshRewritesAndInsertsTheFilesItsTypeSelects) {
  struct Case {
    std::string item;
    // The value selects the files: 0 both, 1 the substitution file, 2 the translation file and 3
    // neither. It is stored in the item's `address_translation_file` column.
    std::int64_t type;
    bool translation;
    bool substitution;
  };
  const std::vector<Case> cases = {
      {"both", 0, true, true},
      {"subonly", 1, false, true},
      {"tronly", 2, true, false},
      {"neither", 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::int64_t id = add_item(c.item);
    add_holder(id, kPeerA);
    db::update("UPDATE data_owned SET address_translation_file = ? WHERE id = ?", {c.type, id});
    // Both files are created whatever the type, so a file that stays empty was left alone because
    // of the type and not because it was missing.
    create_files(c.item);

    Lines expected;
    // The translation file is handled before the substitution file, so its four lines have to come
    // first.
    if (c.translation) expected = plus(expected, header_lines(c.item + "_tr", c.item + "_tr.atf"));
    if (c.substitution) expected = plus(expected, header_lines(c.item + "_sub", c.item + "_sub.atf"));
    // The first refresh inserts the file as a new owned item with version 1, and the second
    // updates the same item to version 2. The printed lines are the same both times.
    for (const std::int64_t version : {1, 2}) {
      SCOPED_TRACE(version);
      CapturedOutput output;
      refresh_data_addresses(id);
      EXPECT_EQ(output.lines(), expected);

      const struct {
        bool selected;
        std::string owned_item;
        fs::path file;
      } files[] = {{c.translation, c.item + "_tr", tr_file(c.item)},
                   {c.substitution, c.item + "_sub", sub_file(c.item)}};
      for (const auto& file : files) {
        SCOPED_TRACE(file.owned_item);
        // Each refresh writes two rows, this node and peer A, and ids are not reused. Version 1
        // therefore has the ids 1 and 2, and version 2 starts at 2 * 2 - 1 = 3. A file that was
        // not selected has no rows after either refresh.
        EXPECT_EQ(table_rows(file.file, "address"),
                  file.selected ? numbered(version * 2 - 1, {kOwn, kPeerA}) : FileRows{});
        const auto owned_id = database_query::get_link_dataid_by_name(file.owned_item);
        ASSERT_EQ(owned_id.has_value(), file.selected);
        // Reached without an id only for a file the type did not select; the assertion above has
        // already made sure that a selected one has its item.
        if (!owned_id) continue;
        EXPECT_EQ(database_query::get_owned_data_version(*owned_id), version);
        // The stored file is an owned item itself, with type 0 like an item that needs both files.
        // Its pubkey column stays NULL, unlike that of the items add_item writes.
        EXPECT_EQ(database_query::get_translation_file_type(*owned_id), 0);
        EXPECT_EQ(db::query_all("SELECT pubkey, originalfilename FROM data_owned WHERE id = ?", {*owned_id}),
                  (std::vector<Row>{{Value(), file.owned_item + ".atf"}}));
        EXPECT_TRUE(fs::exists(program_folder() / "data" / "local" / (file.owned_item + ".aes")));
      }
    }
  }
}

TEST_F(AddressRegistryTest, RefreshOfAnItemWithoutFilesOnlyReportsTheMissingFiles) {
  const std::int64_t photos = add_item("photos");
  add_holder(photos, kPeerA);
  // A snapshot of all rows and columns, so both an added item and a changed version of an existing
  // one would be noticed.
  const std::vector<Row> owned_before = db::query_all("SELECT * FROM data_owned ORDER BY id");

  CapturedOutput output;
  // The rewriting step passes over missing files in silence. The lines expected here come from the
  // storing step, which prints its header before it finds that there is no file.
  refresh_data_addresses(photos);
  EXPECT_EQ(
      output.lines(),
      plus(plus(header_lines("photos_tr", "photos_tr.atf"), {"#Error: cannot find file trans/photos_tr.atf"}),
           plus(header_lines("photos_sub", "photos_sub.atf"), {"#Error: cannot find file trans/photos_sub.atf"})));
  EXPECT_EQ(db::query_all("SELECT * FROM data_owned ORDER BY id"), owned_before);
  EXPECT_TRUE(fs::is_empty(program_folder() / "trans"));
}

TEST_F(AddressRegistryTest, RefreshOfAnUnknownItemOnlyReportsIt) {
  add_item("photos");
  create_files("photos");
  const std::vector<Row> owned_before = db::query_all("SELECT * FROM data_owned ORDER BY id");

  CapturedOutput output;
  // The one item in the table has another id. Its files exist and are empty, so a refresh that
  // went on with a wrong item would leave rows in them.
  refresh_data_addresses(42);
  EXPECT_EQ(output.lines(), Lines{"#ERROR trying to get get_translation_file_type for inexisting (owned) data id: 42"});
  EXPECT_EQ(db::query_all("SELECT * FROM data_owned ORDER BY id"), owned_before);
  EXPECT_EQ(table_rows(tr_file("photos"), "address"), FileRows{});
}

// --- Item names that cannot be file names -------------------------------------------------

TEST_F(AddressRegistryTest, ANameThatIsNoPlainFileNameIsRefusedByEveryOperationThatBuildsAPath) {
  // "../evil" would put its files beside "trans": "trans/../evil_tr.atf".
  const std::string evil = "../evil";
  const std::string refusal = "#Error: item name contains a slash: ../evil";
  // Where "trans/../evil_tr.atf" ends up: in the program folder itself, next to the node database.
  const fs::path escaped = program_folder() / "evil_tr.atf";

  CapturedOutput output;
  create_address_registry_files(evil);
  EXPECT_EQ(output.lines(), Lines{refusal});
  EXPECT_FALSE(fs::exists(escaped));
  EXPECT_FALSE(fs::exists(program_folder() / "evil_sub.atf"));

  // The file exists where the name points, with a row: nothing may read or rewrite it.
  write_translation_layout(escaped);
  // The item has no other holders and no partner item, so this node alone is what a matching file
  // would record. If the file were read, verify_tr_sub_addresses would answer true; the false
  // expected below shows it was not.
  add_file_row(escaped, "other_tr_sub_address", {kOwn.first, kOwn.second.ip, kOwn.second.port});
  const std::int64_t evil_id = add_item(evil);
  // Type 2 selects the translation file alone, so a refresh has one path to build and prints the
  // refusal once.
  db::update("UPDATE data_owned SET address_translation_file = 2 WHERE id = ?", {evil_id});

  struct Case {
    const char* operation;
    // True when the call gave its failing answer. Two of the calls return nothing and simply yield
    // true; for them the refusal line and the unchanged rows afterwards are the evidence.
    std::function<bool()> call_gives_failure;
  };
  const std::vector<Case> cases = {
      {"get_addresses_from_translation_file", [&] { return get_addresses_from_translation_file(evil).empty(); }},
      {"verify_addres_database", [&] { return !verify_addres_database(evil); }},
      {"verify_tr_sub_addresses", [&] { return !verify_tr_sub_addresses(evil, true); }},
      {"set_addresses",
       [&] {
         set_addresses(evil, true);
         return true;
       }},
      {"refresh_data_addresses",
       [&] {
         refresh_data_addresses(evil_id);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    CapturedOutput refused;
    EXPECT_TRUE(c.call_gives_failure());
    EXPECT_EQ(refused.lines(), Lines{refusal});
  }
  // A rewrite would have put this node into `address`, and it would have given the partner row a
  // new id. Neither may have happened.
  EXPECT_EQ(table_rows(escaped, "address"), FileRows{});
  EXPECT_EQ(table_rows(escaped, "other_tr_sub_address"), numbered(1, {kOwn}));
  EXPECT_FALSE(insert_data::data_exists(evil + "_tr"));
}

// --- Links, foreign paths and hostile files ------------------------------------------------

// Every operation that opens a translation file of the item "photos", with what it must give when
// that file is refused for `problem`: reads throw, rewrites and creations report and stop.
struct FileOperation {
  // An operation either throws or prints: `error` is filled for the readers and comparisons,
  // `lines` for the rewrites and the refresh. The side left empty is checked as well, so a reader
  // may not print and a rewrite may not throw.
  const char* name;
  std::function<void()> call;
  std::string error;  // the DatabaseError's text, or "" for none
  Lines lines;        // what it prints
};

std::vector<FileOperation> operations_on_refused_photos_files(std::int64_t photos, std::string_view problem) {
  // The path is the relative one the library builds, not the absolute place of the file. The
  // problem's text is appended unchanged, so callers pass it as the library words it.
  const std::string tr = "address translation file trans/photos_tr.atf " + std::string(problem);
  const std::string sub = "address translation file trans/photos_sub.atf " + std::string(problem);
  return {
      {"load_adresses", [] { static_cast<void>(load_adresses("trans/photos_tr.atf")); }, tr, {}},
      {"load_adresses other", [] { static_cast<void>(load_adresses("trans/photos_tr.atf", true)); }, tr, {}},
      {"get_addresses_from_translation_file",
       [] { static_cast<void>(get_addresses_from_translation_file("photos")); },
       tr,
       {}},
      {"get_other_addresses_from_tr_sub_file",
       [] { static_cast<void>(get_other_addresses_from_tr_sub_file("trans/photos_sub.atf")); },
       sub,
       {}},
      {"verify_addres_database", [] { static_cast<void>(verify_addres_database("photos")); }, tr, {}},
      {"verify_tr_sub_addresses tr", [] { static_cast<void>(verify_tr_sub_addresses("photos", true)); }, tr, {}},
      {"verify_tr_sub_addresses sub", [] { static_cast<void>(verify_tr_sub_addresses("photos", false)); }, sub, {}},
      {"set_addresses tr", [] { set_addresses("photos", true); }, "", {"#Error: " + tr}},
      {"set_addresses sub", [] { set_addresses("photos", false); }, "", {"#Error: " + sub}},
      // Neither refused file is stored as an owned item either.
      {"refresh_data_addresses", [photos] { refresh_data_addresses(photos); }, "", {"#Error: " + tr, "#Error: " + sub}},
  };
}

// Runs `operation` and checks its error and its lines.
void expect_refusal(const FileOperation& operation) {
  CapturedOutput output;
  // Runs the operation while `output` is capturing, so one call yields both results to check.
  EXPECT_EQ(database_error_of(operation.call), operation.error);
  EXPECT_EQ(output.lines(), operation.lines);
}

// The working directory has the two files of "photos" as plain files, so that every existence
// test passes; in the program folder, where they are opened, a link stands at each.
TEST_F(AddressRegistryTest, LinksInTransAreNeverFollowed) {
  const std::int64_t photos = add_item("photos");
  add_holder(photos, kPeerA);
  // The node database has a table `address` too, with the same three columns. A rewrite that
  // followed a link to it would delete these rows, and this marker makes that visible.
  db::insert("INSERT INTO address (pubkey, ip, port) VALUES ('node-row', '10.9.9.9', '9')");
  const std::vector<Row> node_addresses = db::query_all("SELECT * FROM address ORDER BY id");
  // A translation file outside "trans" that records exactly the current holders, so that reading
  // through the link would also make the comparisons true.
  const fs::path outside = program_folder() / "outside.atf";
  write_translation_layout(outside);
  for (const auto& [key, entry] : {kOwn, kPeerA}) {
    add_file_row(outside, "address", {key, entry.ip, entry.port});
    add_file_row(outside, "other_tr_sub_address", {key, entry.ip, entry.port});
  }
  const std::string outside_bytes = file_bytes(outside);
  fs::current_path(working_directory());
  fs::create_directory(working_directory() / "trans");
  for (const std::string& file : {get_trans_file_path("photos"), get_sub_file_path("photos")}) {
    std::ofstream(working_directory() / file).close();
  }

  // Opening a link whose target does not exist would normally create the target, so this path has
  // to stay absent throughout.
  const fs::path dangling_target = program_folder() / "created.atf";
  // The targets are relative to the folder "trans", in which the links stand, so "../" leads to
  // the program folder.
  const struct {
    const char* kind;
    fs::path target;
  } links[] = {{"to the node database", "../ostrelle.db"},
               {"dangling", "../created.atf"},
               {"to a translation file outside trans", "../outside.atf"}};
  for (const auto& link : links) {
    SCOPED_TRACE(link.kind);
    for (const fs::path& file : {tr_file("photos"), sub_file("photos")}) {
      // Removes the link of the previous round and not what it points to; in the first round there
      // is nothing to remove, which is no error.
      fs::remove(file);
      fs::create_symlink(link.target, file);
    }
    std::vector<FileOperation> operations = operations_on_refused_photos_files(photos, "is a symbolic link");
    // Creation is added only here and not to the shared list, because creating over an ordinary
    // existing file ends in an error of its own. Through a link it has to be refused like
    // everything else.
    operations.push_back({"create_address_registry_files",
                          [] { create_address_registry_files("photos"); },
                          "",
                          {"#Error: address translation file trans/photos_tr.atf is a symbolic link",
                           "#Error: address translation file trans/photos_sub.atf is a symbolic link"}});
    operations.push_back({"create_tr_sub_database_file",
                          [] { create_tr_sub_database_file("trans/photos_tr.atf"); },
                          "",
                          {"#Error: address translation file trans/photos_tr.atf is a symbolic link"}});
    for (const FileOperation& operation : operations) {
      SCOPED_TRACE(operation.name);
      expect_refusal(operation);
      // Checked after every operation and not once at the end, so a failure names the operation
      // that caused it. The link must still be a link too: replacing it with a new file would
      // count as a change.
      EXPECT_EQ(db::query_all("SELECT * FROM address ORDER BY id"), node_addresses);
      EXPECT_EQ(file_bytes(outside), outside_bytes);
      EXPECT_FALSE(fs::exists(dangling_target));
      EXPECT_TRUE(fs::is_symlink(tr_file("photos")));
      EXPECT_FALSE(insert_data::data_exists("photos_tr"));
      EXPECT_FALSE(insert_data::data_exists("photos_sub"));
    }
  }
}

TEST_F(AddressRegistryTest, OnlyFilesDirectlyInTransAreTranslationFiles) {
  write_translation_layout(program_folder() / "outside.atf");
  // Gives the nested file a correct layout, so its place is the only ground for refusing it. The
  // same goes for outside.atf.
  fs::create_directory(program_folder() / "trans" / "deeper");
  write_translation_layout(program_folder() / "trans" / "deeper" / "photos_tr.atf");
  const std::string database_bytes = file_bytes(database_path());
  // Among these are a path that begins with "trans/" but leaves the folder again, one in a folder
  // below it, and an absolute one. A test of the path's first characters alone would let two of
  // them through.
  const std::string paths[] = {"outside.atf", "ostrelle.db", "trans/../ostrelle.db", "trans/deeper/photos_tr.atf",
                               database_path().string()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string error = "address translation file " + path + " is not in the folder trans";
    // The readers throw the message, while the creation further down prints the same text after
    // "#Error: " and returns.
    EXPECT_EQ(database_error_of([&] { static_cast<void>(load_adresses(path)); }), error);
    EXPECT_EQ(database_error_of([&] { static_cast<void>(get_other_addresses_from_tr_sub_file(path)); }), error);
    CapturedOutput output;
    create_tr_sub_database_file(path);
    EXPECT_EQ(output.lines(), Lines{"#Error: " + error});
  }
  EXPECT_EQ(file_bytes(database_path()), database_bytes);
  EXPECT_EQ(table_rows(program_folder() / "outside.atf", "address"), FileRows{});
}

// The paths come from the node program, which may have built them from what a peer sent: every
// line that shows one shows its control characters escaped, so a path forges no line of its own
// and sends the terminal no command.
TEST_F(AddressRegistryTest, PathsAreShownWithTheirControlCharactersEscaped) {
  // The folder really exists, so a creation there would succeed if the path were not refused. That
  // it is still empty at the end shows the refusal came before any file was made.
  fs::create_directory(program_folder() / "el\x1b[2Jse");
  // 0x9b is a single byte that some terminals treat like ESC [. It is not valid UTF-8 on its own,
  // so the escaping has to work on such bytes too.
  fs::create_symlink(database_path(), program_folder() / "trans" / "linked\x9b_tr.atf");
  struct Case {
    const char* operation;
    std::function<void()> call;
    std::string error;  // the DatabaseError's text, or "" for none
    Lines lines;
  };
  // In the first case the line break would start a second line that looks like an error of the
  // program. Escaped as \r\n in visible characters, the whole path stays on one line.
  const std::vector<Case> cases = {
      {"load_adresses of a missing file",
       [] { static_cast<void>(load_adresses("trans/x\r\n#Error: forged_tr.atf")); },
       "",
       {"load_adresses() could not find file: trans/x\\r\\n#Error: forged_tr.atf"}},
      {"load_adresses of a link",
       [] { static_cast<void>(load_adresses("trans/linked\x9b_tr.atf")); },
       "address translation file trans/linked\\x9b_tr.atf is a symbolic link",
       {}},
      {"create_tr_sub_database_file outside trans",
       [] { create_tr_sub_database_file("el\x1b[2Jse/x_tr.atf"); },
       "",
       {"#Error: address translation file el\\x1b[2Jse/x_tr.atf is not in the folder trans"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    CapturedOutput output;
    EXPECT_EQ(database_error_of(c.call), c.error);
    EXPECT_EQ(output.lines(), c.lines);
  }
  EXPECT_TRUE(fs::is_empty(program_folder() / "el\x1b[2Jse"));
}

TEST_F(AddressRegistryTest, AHardLinkToTheNodeDatabaseIsNoTranslationFile) {
  const std::int64_t photos = add_item("photos");
  const std::string database_bytes = file_bytes(database_path());
  // A hard link is an ordinary file to any test for symbolic links, and it lies directly in
  // "trans". It can be told only by being the same file as the node database.
  fs::create_hard_link(database_path(), tr_file("photos"));
  fs::create_hard_link(database_path(), sub_file("photos"));
  for (const FileOperation& operation : operations_on_refused_photos_files(photos, "is the node database")) {
    SCOPED_TRACE(operation.name);
    expect_refusal(operation);
  }
  EXPECT_EQ(file_bytes(database_path()), database_bytes);
}

TEST_F(AddressRegistryTest, AFolderTransThatIsALinkHoldsNoTranslationFiles) {
  const fs::path elsewhere = working_directory() / "elsewhere";
  fs::create_directory(elsewhere);
  // The folder is empty at this point, so it can be removed and a link to another folder put in
  // its place.
  fs::remove(program_folder() / "trans");
  fs::create_directory_symlink(elsewhere, program_folder() / "trans");
  CapturedOutput output;
  create_address_registry_files("photos");
  // The message speaks of the folder and not of a link, because the file itself is not one. Both
  // files are tried; the first refusal does not stop the second.
  EXPECT_EQ(output.lines(),
            (Lines{"#Error: address translation file trans/photos_tr.atf is not in the folder trans",
                   "#Error: address translation file trans/photos_sub.atf is not in the folder trans"}));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Hostile SQLite files, each made by a few statements (or bytes) and each with the reason it is
// refused for, before any of its rows is read.
struct HostileFile {
  const char* what;
  std::function<void(const fs::path&)> write;
  std::string problem;  // the start of the reason
  // A rewrite replaces the rows without reading them, so only reads stumble over this one.
  bool only_reads_refuse = false;
};

std::function<void(const fs::path&)> statements(std::vector<std::string> sql) {
  // The lambda takes the statements over, so they live as long as the returned function and can be
  // run again for the second file.
  return [sql = std::move(sql)](const fs::path& path) { write_sqlite_file(path, sql); };
}

std::function<void(const fs::path&)> bytes(std::string content) {
  // Opening for output creates the file even when `content` is empty, which is how the zero-length
  // file comes about.
  return [content = std::move(content)](const fs::path& path) { std::ofstream(path, std::ios::binary) << content; };
}

// A translation file with rows whose first table page is overwritten in the middle.
void write_with_a_corrupted_page(const fs::path& path) {
  write_translation_layout(path);
  write_sqlite_file(path, {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                           "INSERT INTO address (pubkey, ip, port) SELECT 'key-' || i, '10.0.0.1', '46001' FROM n"});
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  // With SQLite's default page size of 4096 bytes, page 2 begins at offset 4096 and its leaf
  // header is 8 bytes long. The 64 bytes written there cover the pointers to the rows. Opening for
  // both reading and writing keeps the rest of the file.
  file.seekp(4096 + 8);  // page 2, the table address, just past its header
  file << std::string(64, '\xff');
}

// A translation file with a row, one byte past the largest the node reads.
void write_past_the_maximum_size(const fs::path& path) {
  write_translation_layout(path);
  write_sqlite_file(path, {"INSERT INTO address (pubkey, ip, port) VALUES ('key', '10.0.0.1', '46001')"});
  // 16 << 20 is 16777216, so the file ends up with 16777217 bytes. Growing it only appends zeros,
  // and the row before them is in order, so size is the one thing that can be objected to.
  fs::resize_file(path, (std::uintmax_t{16} << 20) + 1);
}

// Views are refused by the schema alone, before they run: the recursive one has no end, and the
// growing one would yield a value of 6000000 characters. The huge row passes the schema and fails
// on reading; hex doubles 600000 bytes to 1200000 characters in one table, and the other holds a
// blob of 1100000 bytes, so a read of either table meets a value that is too big.
std::vector<HostileFile> hostile_files() {
  const std::string address(kCreateAddress);
  const std::string other(kCreateOther);
  return {
      {"recursive view",
       statements({other,
                   "CREATE VIEW address AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                   "SELECT i AS pubkey, i AS ip, i AS port FROM n"}),
       "holds an unexpected view address"},
      {"view growing a value",
       statements({other, "CREATE VIEW address AS SELECT hex(zeroblob(3000000)) AS pubkey, '' AS ip, '' AS port"}),
       "holds an unexpected view address"},
      {"view calling fts3_tokenizer",
       statements(
           {other, "CREATE VIEW address AS SELECT hex(fts3_tokenizer('simple')) AS pubkey, '' AS ip, '' AS port"}),
       "holds an unexpected view address"},
      {"full-text virtual table",
       statements({"CREATE VIRTUAL TABLE address USING fts5(pubkey, ip, port)", other,
                   "INSERT INTO address (pubkey, ip, port) VALUES ('key', '10.0.0.1', '1')"}),
       "holds an unexpected virtual table address"},
      {"trigger",
       statements(
           {address, other, "CREATE TRIGGER wipe AFTER DELETE ON address BEGIN DELETE FROM other_tr_sub_address; END"}),
       "holds an unexpected trigger wipe"},
      {"extra table", statements({address, other, "CREATE TABLE extra (x)"}), "holds an unexpected table extra"},
      {"table named with a line break", statements({address, other, "CREATE TABLE \"two\nlines\" (x)"}),
       "holds an unexpected table two\\nlines"},
      // A C1 control in UTF-8: CSI, which drives a terminal as ESC [ does.
      {"table named with a terminal command",
       statements({address, other,
                   "CREATE TABLE \"x\xc2\x9b"
                   "2J\" (x)"}),
       "holds an unexpected table x\\xc2\\x9b2J"},
      {"extra index", statements({address, other, "CREATE INDEX by_key ON address (pubkey)"}),
       "holds an unexpected index by_key"},
      {"missing table", statements({address}), "lacks the table other_tr_sub_address"},
      {"other columns",
       statements(
           {"CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR, x)", other}),
       "has other columns in the table address"},
      {"huge row",
       statements(
           {address, other, "INSERT INTO address (pubkey, ip, port) VALUES (hex(zeroblob(600000)), '10.0.0.1', '1')",
            "INSERT INTO other_tr_sub_address (pubkey, ip, port) VALUES ('key', '10.0.0.1', zeroblob(1100000))"}),
       "cannot be read: string or blob too big", true},
      {"corrupted page", write_with_a_corrupted_page, "is damaged"},
      {"file past the maximum size", write_past_the_maximum_size, "is larger than 16777216 bytes"},
      {"zero-length file", bytes(""), "lacks the table address"},
      {"no database at all", bytes(std::string(4096, 'x')), "cannot be read: file is not a database"},
  };
}

TEST_F(AddressRegistryTest, HostileFilesGiveAClearErrorAndAreLeftAsTheyAre) {
  const std::int64_t photos = add_item("photos");
  add_holder(photos, kPeerA);
  for (const HostileFile& hostile : hostile_files()) {
    SCOPED_TRACE(hostile.what);
    for (const fs::path& file : {tr_file("photos"), sub_file("photos")}) {
      // The file of the previous case must go first, since its tables would make the CREATE
      // statements of the next one fail.
      fs::remove(file);
      hostile.write(file);
    }
    // Taken once per case and compared after each operation, so an operation that repairs,
    // truncates or rewrites the file is caught.
    const std::string written = file_bytes(tr_file("photos"));
    for (const FileOperation& operation : operations_on_refused_photos_files(photos, hostile.problem)) {
      SCOPED_TRACE(operation.name);
      // For the huge row a rewrite would succeed, since it deletes rows without reading them. It
      // would replace the file that the following reads are meant to stumble over, so rewrites and
      // the refresh are left out.
      if (hostile.only_reads_refuse && operation.error.empty()) continue;
      CapturedOutput output;
      const std::string error = database_error_of(operation.call);
      if (operation.error.empty()) {
        EXPECT_EQ(error, "");
        const Lines printed = output.lines();
        EXPECT_EQ(printed.size(), operation.lines.size()) << output.text();
        // Bounded by the shorter list, because the size check above does not end the test and a
        // missing line must not be read past the end.
        for (std::size_t i = 0; i < std::min(printed.size(), operation.lines.size()); ++i) {
          // Only the beginning is compared, since the expected problem is the start of the reason
          // and SQLite may add details after it.
          EXPECT_TRUE(printed[i].starts_with(operation.lines[i])) << printed[i];
        }
      } else {
        EXPECT_TRUE(error.starts_with(operation.error)) << error;
        EXPECT_EQ(output.text(), "");
      }
      EXPECT_EQ(file_bytes(tr_file("photos")), written);
      EXPECT_FALSE(insert_data::data_exists("photos_tr"));
    }
  }
}

// --- Copy into the node program's tr/sub file ----------------------------------------------

class TrSubCopyTest : public AddressRegistryTest {
 protected:
  // The base fixture has already created the folders and the database. The tr/sub file gets one
  // known row, whose survival shows that a call stopped before replacing anything. The files of
  // photos start with both tables empty.
  TrSubCopyTest() : tr_sub(program_folder() / "qorv_tr_sub.db") {
    tr_sub.add({"earlier-key", "10.1.1.1", "1111"});
    create_files("photos");
  }

  static constexpr std::string_view kTrSubName = "qorv_tr_sub.db";
  // Members are initialised in the order of their declaration, so this one has to stay above
  // `check_line`, which is built from it.
  const std::string atf = get_trans_file_path("photos");
  const std::string check_line = "Check files exist qorv_tr_sub.db " + atf;
  // Must repeat the row the constructor adds, since the tests that expect no change compare the
  // tr/sub file with it.
  const std::vector<AddressListRow> earlier_rows{{"earlier-key", "10.1.1.1", "1111"}};
  TrSubFile tr_sub;
};

TEST_F(TrSubCopyTest, ReplacesTheRowsWithThePartnerHoldersOfTheFile) {
  add_item("photos");
  add_holder(add_item("photos_sub"), kPeerA);
  add_holder(database_query::get_link_dataid_by_name("photos_sub").value(), kPeerB);
  // The flag true writes the translation file, whose partner table records the holders of
  // photos_sub: this node, peer A and peer B. The copy takes that table and not `address`.
  set_addresses("photos", true);

  CapturedOutput output;
  update_tr_sub_qorv_addresses(kTrSubName, atf);
  EXPECT_EQ(output.lines(),
            (Lines{check_line, "Files exist", "Connect to tr/sub file", "Connected", "Insert ip/port 127.0.0.1 46000",
                   "Insert ip/port 10.0.0.1 46001", "Insert ip/port 10.0.0.2 46002"}));
  // The earlier row is gone, so the copy replaces the list and does not add to it. The order is
  // that of the printed lines.
  EXPECT_EQ(tr_sub.rows(), (std::vector<AddressListRow>{{std::string(kOwnKey), "127.0.0.1", "46000"},
                                                        {"peer-a-key", "10.0.0.1", "46001"},
                                                        {"peer-b-key", "10.0.0.2", "46002"}}));
}

// The partner table comes from a file that may have been altered on its way: a row with control
// characters in its ip or port is copied as it is, but printed escaped, so it forges no line.
TEST_F(TrSubCopyTest, PartnerRowsArePrintedWithTheirControlCharactersEscaped) {
  {
    // The row is written straight into the file, past the node database. The block closes this
    // connection before the copy opens the same file.
    db::Connection file = open_file(program_folder() / atf);
    file.run("INSERT INTO other_tr_sub_address (pubkey, ip, port) VALUES (?, ?, ?)",
             {"planted-key", "10.0.0.9\x1b[2J", "1\r\nInsert ip/port 6.6.6.6 6"});
    file.commit();
  }
  CapturedOutput output;
  update_tr_sub_qorv_addresses(kTrSubName, atf);
  // The line break inside the port stays within one printed line, so five lines appear and not
  // six. The stored row below keeps the raw characters, since only the display is escaped.
  EXPECT_EQ(output.lines(), (Lines{check_line, "Files exist", "Connect to tr/sub file", "Connected",
                                   "Insert ip/port 10.0.0.9\\x1b[2J 1\\r\\nInsert ip/port 6.6.6.6 6"}));
  EXPECT_EQ(tr_sub.rows(),
            (std::vector<AddressListRow>{{"planted-key", "10.0.0.9\x1b[2J", "1\r\nInsert ip/port 6.6.6.6 6"}}));
}

TEST_F(TrSubCopyTest, FileNamesAreShownWithTheirControlCharactersEscaped) {
  add_item("photos");
  set_addresses("photos", true);  // the partner table is not empty: the copy gets as far as the open
  // The target is relative to the program folder, where the link stands. The existence test
  // follows the link and passes, so the refusal comes at the open.
  fs::create_symlink(kTrSubName, program_folder() / "linked\x1b[2J.db");
  struct Case {
    std::string tr_sub_name;
    std::string atf_file;
    Lines lines;
  };
  // The first two stop after the check line because one of the files is absent. The third gets as
  // far as the open, so its name is shown twice and has to be escaped in both lines.
  const std::vector<Case> cases = {
      {"absent\n#Error: forged.db", atf, {"Check files exist absent\\n#Error: forged.db " + atf}},
      {std::string(kTrSubName), "trans/absent\r_tr.atf", {"Check files exist qorv_tr_sub.db trans/absent\\r_tr.atf"}},
      {"linked\x1b[2J.db",
       atf,
       {"Check files exist linked\\x1b[2J.db " + atf, "Files exist", "Connect to tr/sub file",
        "#Error: tr/sub file linked\\x1b[2J.db is a symbolic link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tr_sub_name + " " + c.atf_file);
    CapturedOutput output;
    update_tr_sub_qorv_addresses(c.tr_sub_name, c.atf_file);
    EXPECT_EQ(output.lines(), c.lines);
    EXPECT_EQ(tr_sub.rows(), earlier_rows);
  }
}

TEST_F(TrSubCopyTest, AnEmptyPartnerTableLeavesTheTrSubFileUntouched) {
  // The partner table is read before the tr/sub file is opened. An empty one ends the call there,
  // because replacing the list with nothing would wipe the rows the file already has.
  CapturedOutput output;
  update_tr_sub_qorv_addresses(kTrSubName, atf);
  EXPECT_EQ(output.lines(), (Lines{check_line, "Files exist"}));
  EXPECT_EQ(tr_sub.rows(), earlier_rows);
}

TEST_F(TrSubCopyTest, AMissingFileStopsAfterTheCheckLine) {
  add_item("photos");
  set_addresses("photos", true);  // the partner table is not empty: only the missing file stops it
  struct Case {
    std::string tr_sub_name;
    std::string atf_file;
  };
  // Each case lacks one of the two files while the other is in place, so both halves of the
  // existence test are covered.
  const std::vector<Case> cases = {{"absent.db", atf}, {std::string(kTrSubName), "trans/absent_tr.atf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tr_sub_name + " " + c.atf_file);
    CapturedOutput output;
    update_tr_sub_qorv_addresses(c.tr_sub_name, c.atf_file);
    EXPECT_EQ(output.lines(), Lines{"Check files exist " + c.tr_sub_name + " " + c.atf_file});
    EXPECT_EQ(tr_sub.rows(), earlier_rows);
  }
}

TEST_F(TrSubCopyTest, TheTrSubFileIsOpenedAsItStandsNeverThroughALinkNorCreated) {
  add_item("photos");
  add_holder(add_item("photos_sub"), kPeerA);
  set_addresses("photos", true);
  // A marker in the node database's own table `address`. A copy that followed a link to the
  // database would replace these rows.
  db::insert("INSERT INTO address (pubkey, ip, port) VALUES ('node-row', '10.9.9.9', '9')");
  const std::vector<Row> node_addresses = db::query_all("SELECT * FROM address ORDER BY id");
  const fs::path dangling_target = program_folder() / "created.db";
  // The existence tests look at the working directory, which holds both files as plain files.
  fs::current_path(working_directory());
  fs::create_directory(working_directory() / "trans");
  std::ofstream(working_directory() / atf).close();
  std::ofstream(working_directory() / "linked.db").close();
  // Because the existence tests pass, these three lines are printed in every case. "Connected" is
  // missing, as the open is what fails.
  const Lines before_open = {"Check files exist linked.db " + atf, "Files exist", "Connect to tr/sub file"};

  const struct {
    const char* kind;
    std::optional<fs::path> target;  // nothing: no file at all in the program folder
    std::string refusal;
  } cases[] = {
      {"link to the node database", fs::path("ostrelle.db"), "#Error: tr/sub file linked.db is a symbolic link"},
      {"link to the tr/sub file", fs::path(kTrSubName), "#Error: tr/sub file linked.db is a symbolic link"},
      {"dangling link", fs::path("created.db"), "#Error: tr/sub file linked.db is a symbolic link"},
      {"missing", std::nullopt, "unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Clears the link of the previous case without touching its target. The plain linked.db in the
    // working directory stays, so the existence test goes on passing.
    fs::remove(program_folder() / "linked.db");
    if (c.target) fs::create_symlink(*c.target, program_folder() / "linked.db");
    CapturedOutput output;
    // A refused or failed open ends in a printed line and no exception, so the caller is not told
    // otherwise that nothing was copied.
    EXPECT_NO_THROW(update_tr_sub_qorv_addresses("linked.db", atf));
    EXPECT_EQ(output.lines(), plus(before_open, {c.refusal}));
    EXPECT_EQ(tr_sub.rows(), earlier_rows);
    EXPECT_EQ(db::query_all("SELECT * FROM address ORDER BY id"), node_addresses);
    EXPECT_FALSE(fs::exists(dangling_target));
    // symlink_status looks at the link itself, so a dangling link counts as present. In the
    // missing case it shows that the attempt to open created no file.
    EXPECT_EQ(fs::exists(fs::symlink_status(program_folder() / "linked.db")), c.target.has_value());
  }
}

TEST_F(TrSubCopyTest, WithoutANodeDatabaseNothingHappens) {
  add_item("photos");
  set_addresses("photos", true);
  // Removed only after the partner table has been filled, so nothing but the absent database can
  // stop the copy. Even the check line is not printed, which places this test ahead of the two
  // existence tests.
  fs::remove(database_path());

  CapturedOutput output;
  update_tr_sub_qorv_addresses(kTrSubName, atf);
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(tr_sub.rows(), earlier_rows);
}

}  // namespace
}  // namespace velquorra::address_registry
