// The address translation files: names and paths, creation, reading, comparison with the current
// holders, rewriting and refreshing, and the copy into the node program's tr/sub file.
#include "velquorra/address_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/capture.hpp"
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

constexpr std::string_view kOwnKey = "0123456789abcdef-own-public-key";
const AddressMap::value_type kOwn{std::string(kOwnKey), {"127.0.0.1", "46000"}};
const AddressMap::value_type kPeerA{"peer-a-key", {"10.0.0.1", "46001"}};
const AddressMap::value_type kPeerB{"peer-b-key", {"10.0.0.2", "46002"}};

// A row of either table of an address translation file.
struct FileRow {
  std::int64_t id = 0;
  std::string pubkey;
  std::string ip;
  std::string port;
  bool operator==(const FileRow&) const = default;
};
using FileRows = std::vector<FileRow>;

// FileRows with the ids first..first+n-1 for the entries, in their order.
FileRows numbered(std::int64_t first, const Entries& entries) {
  FileRows rows;
  for (const auto& [key, entry] : entries) rows.push_back({first++, key, entry.ip, entry.port});
  return rows;
}

Entries entries_of(const AddressMap& map) { return Entries(map.begin(), map.end()); }

Lines header_lines(std::string_view item, std::string_view file) {
  return {"Insert new/update data:", "Name: " + std::string(item), "Folder: trans", "File: " + std::string(file)};
}

Lines plus(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

db::Connection open_file(const fs::path& path) {
  std::optional<db::Connection> connection = db::get_connection(true, path.string());
  if (!connection) throw std::runtime_error("cannot open " + path.string());
  return std::move(*connection);
}

// A node database with this node's key pair and default settings (ip 127.0.0.1, port 46000), and
// the folder "trans". The working directory is the program folder, as when the node runs from its
// own folder, unless a test moves it.
class AddressRegistryTest : public testing::NodeFolderTest {
 protected:
  AddressRegistryTest() {
    fs::current_path(program_folder());
    create_node_database();
    fs::create_directory(program_folder() / "trans");
    const CapturedOutput quiet;
    database_query::set_rsa_hex_keys("own private", kOwnKey);
  }

  // An owned item row with the defaults of insertion; its id.
  static std::int64_t add_item(std::string_view name) {
    db::insert("INSERT INTO data_owned (name, originalfilename, key, pubkey) VALUES (?, 'orig', '00ff', ?)",
               {std::string(name), std::string(kOwnKey)});
    return database_query::get_link_dataid_by_name(name).value();
  }

  // Registers the peer quietly; its node id.
  static std::int64_t add_peer(const AddressMap::value_type& peer) {
    const CapturedOutput quiet;
    database_query::insert_node(peer.second.ip, peer.second.port, peer.first);
    return database_query::get_nodeid(peer.first);
  }

  // Makes the peer a holder of the item; the new finger's id.
  static std::int64_t add_holder(std::int64_t item, const AddressMap::value_type& peer) {
    database_query::insert_finger(add_peer(peer), item);
    return std::get<std::int64_t>(*db::query_one("SELECT MAX(id) FROM finger"));
  }

  static FileRows table_rows(const fs::path& file, std::string_view table) {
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
    connection.run("INSERT INTO " + std::string(table) + " (pubkey, ip, port) VALUES (?, ?, ?)", pubkey_ip_port);
    connection.commit();
  }

  [[nodiscard]] fs::path tr_file(std::string_view name) const { return program_folder() / get_trans_file_path(name); }
  [[nodiscard]] fs::path sub_file(std::string_view name) const { return program_folder() / get_sub_file_path(name); }

  static void create_files(std::string_view name) {
    const CapturedOutput quiet;
    create_address_registry_files(name);
  }
};

// --- Names and paths ------------------------------------------------------------------------

TEST(AddressRegistryNames, NameAndPathOfEachFileOfAnItem) {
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
  EXPECT_THROW(create_tr_sub_database_file(get_trans_file_path("photos")), DatabaseError);
}

TEST_F(AddressRegistryTest, AFileThatCannotBeOpenedIsNotCreated) {
  CapturedOutput output;
  create_tr_sub_database_file("no-such-folder/photos_tr.atf");
  EXPECT_EQ(output.lines(), Lines{"unable to open database file"});
  EXPECT_FALSE(fs::exists(program_folder() / "no-such-folder"));
}

// Existence is tested in the working directory, the file opened in the program folder.
TEST_F(AddressRegistryTest, ExistenceIsTestedInTheWorkingDirectoryAndFilesOpenedInTheProgramFolder) {
  add_holder(add_item("photos"), kPeerA);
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
  EXPECT_EQ(entries_of(load_adresses(get_trans_file_path("photos"), true)), partner_rows);
  EXPECT_EQ(entries_of(get_addresses_from_translation_file("photos")), own_rows);
  EXPECT_EQ(entries_of(get_other_addresses_from_tr_sub_file(get_trans_file_path("photos"))), partner_rows);
  EXPECT_EQ(output.text(), "");
}

TEST_F(AddressRegistryTest, AMissingFileReadsAsAnEmptyMapAndOnlyLoadAdressesSaysSo) {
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
  const std::int64_t finger_a = add_holder(photos, kPeerA);
  add_holder(photos, kPeerB);
  create_files("photos");

  CapturedOutput output;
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
    EXPECT_FALSE(verify_addres_database("photos"));
    set_addresses("photos", true);
    EXPECT_TRUE(verify_addres_database("photos"));
  }
  EXPECT_EQ(output.text(), "");
}

TEST_F(AddressRegistryTest, TheOrderOfTheRecordedHoldersPlaysNoPart) {
  add_holder(add_item("photos"), kPeerA);
  create_files("photos");
  add_file_row(tr_file("photos"), "address", {kPeerA.first, kPeerA.second.ip, kPeerA.second.port});
  add_file_row(tr_file("photos"), "address", {kOwn.first, kOwn.second.ip, kOwn.second.port});
  EXPECT_TRUE(verify_addres_database("photos"));
}

TEST_F(AddressRegistryTest, RowIdsGoOnCountingAfterARewrite) {
  const std::int64_t photos = add_item("photos");
  add_holder(photos, kPeerA);
  add_holder(add_item("photos_tr"), kPeerB);
  create_files("photos");

  set_addresses("photos", false);
  set_addresses("photos", false);
  EXPECT_EQ(table_rows(sub_file("photos"), "address"), numbered(3, {kOwn, kPeerA}));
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
  set_addresses("photos", true);
  set_addresses("photos", false);

  EXPECT_TRUE(verify_tr_sub_addresses("photos", true)) << "photos_sub is held where photos is";
  EXPECT_FALSE(verify_tr_sub_addresses("photos", false)) << "photos_tr is held by peer B, photos by peer A";

  database_query::delete_finger(finger_tr_b);
  add_holder(photos_tr, kPeerA);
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
    create_files(c.item);

    Lines expected;
    if (c.translation) expected = plus(expected, header_lines(c.item + "_tr", c.item + "_tr.atf"));
    if (c.substitution) expected = plus(expected, header_lines(c.item + "_sub", c.item + "_sub.atf"));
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
        EXPECT_EQ(table_rows(file.file, "address"),
                  file.selected ? numbered(version * 2 - 1, {kOwn, kPeerA}) : FileRows{});
        const auto owned_id = database_query::get_link_dataid_by_name(file.owned_item);
        ASSERT_EQ(owned_id.has_value(), file.selected);
        if (!owned_id) continue;
        EXPECT_EQ(database_query::get_owned_data_version(*owned_id), version);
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
  const std::vector<Row> owned_before = db::query_all("SELECT * FROM data_owned ORDER BY id");

  CapturedOutput output;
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
  const fs::path escaped = program_folder() / "evil_tr.atf";

  CapturedOutput output;
  create_address_registry_files(evil);
  EXPECT_EQ(output.lines(), Lines{refusal});
  EXPECT_FALSE(fs::exists(escaped));
  EXPECT_FALSE(fs::exists(program_folder() / "evil_sub.atf"));

  // The file exists where the name points, with a row: nothing may read or rewrite it.
  create_tr_sub_database_file("evil_tr.atf");
  add_file_row(escaped, "other_tr_sub_address", {kOwn.first, kOwn.second.ip, kOwn.second.port});
  const std::int64_t evil_id = add_item(evil);
  db::update("UPDATE data_owned SET address_translation_file = 2 WHERE id = ?", {evil_id});

  struct Case {
    const char* operation;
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
  EXPECT_EQ(table_rows(escaped, "address"), FileRows{});
  EXPECT_EQ(table_rows(escaped, "other_tr_sub_address"), numbered(1, {kOwn}));
  EXPECT_FALSE(insert_data::data_exists(evil + "_tr"));
}

// --- Copy into the node program's tr/sub file ----------------------------------------------

class TrSubCopyTest : public AddressRegistryTest {
 protected:
  TrSubCopyTest() : tr_sub(program_folder() / "qorv_tr_sub.db") {
    tr_sub.add({"earlier-key", "10.1.1.1", "1111"});
    create_files("photos");
  }

  static constexpr std::string_view kTrSubName = "qorv_tr_sub.db";
  const std::string atf = get_trans_file_path("photos");
  const std::string check_line = "Check files exist qorv_tr_sub.db " + atf;
  const std::vector<AddressListRow> earlier_rows{{"earlier-key", "10.1.1.1", "1111"}};
  TrSubFile tr_sub;
};

TEST_F(TrSubCopyTest, ReplacesTheRowsWithThePartnerHoldersOfTheFile) {
  add_item("photos");
  add_holder(add_item("photos_sub"), kPeerA);
  add_holder(database_query::get_link_dataid_by_name("photos_sub").value(), kPeerB);
  set_addresses("photos", true);

  CapturedOutput output;
  update_tr_sub_qorv_addresses(kTrSubName, atf);
  EXPECT_EQ(output.lines(),
            (Lines{check_line, "Files exist", "Connect to tr/sub file", "Connected", "Insert ip/port 127.0.0.1 46000",
                   "Insert ip/port 10.0.0.1 46001", "Insert ip/port 10.0.0.2 46002"}));
  EXPECT_EQ(tr_sub.rows(), (std::vector<AddressListRow>{{std::string(kOwnKey), "127.0.0.1", "46000"},
                                                        {"peer-a-key", "10.0.0.1", "46001"},
                                                        {"peer-b-key", "10.0.0.2", "46002"}}));
}

// The partner table comes from a file that may have been altered on its way: a row with control
// characters in its ip or port is copied as it is, but printed escaped, so it forges no line.
TEST_F(TrSubCopyTest, PartnerRowsArePrintedWithTheirControlCharactersEscaped) {
  {
    db::Connection file = open_file(program_folder() / atf);
    file.run("INSERT INTO other_tr_sub_address (pubkey, ip, port) VALUES (?, ?, ?)",
             {"planted-key", "10.0.0.9\x1b[2J", "1\r\nInsert ip/port 6.6.6.6 6"});
    file.commit();
  }
  CapturedOutput output;
  update_tr_sub_qorv_addresses(kTrSubName, atf);
  EXPECT_EQ(output.lines(), (Lines{check_line, "Files exist", "Connect to tr/sub file", "Connected",
                                   "Insert ip/port 10.0.0.9\\x1b[2J 1\\r\\nInsert ip/port 6.6.6.6 6"}));
  EXPECT_EQ(tr_sub.rows(),
            (std::vector<AddressListRow>{{"planted-key", "10.0.0.9\x1b[2J", "1\r\nInsert ip/port 6.6.6.6 6"}}));
}

TEST_F(TrSubCopyTest, AnEmptyPartnerTableLeavesTheTrSubFileUntouched) {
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
  const std::vector<Case> cases = {{"absent.db", atf}, {std::string(kTrSubName), "trans/absent_tr.atf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tr_sub_name + " " + c.atf_file);
    CapturedOutput output;
    update_tr_sub_qorv_addresses(c.tr_sub_name, c.atf_file);
    EXPECT_EQ(output.lines(), Lines{"Check files exist " + c.tr_sub_name + " " + c.atf_file});
    EXPECT_EQ(tr_sub.rows(), earlier_rows);
  }
}

TEST_F(TrSubCopyTest, WithoutANodeDatabaseNothingHappens) {
  add_item("photos");
  set_addresses("photos", true);
  fs::remove(database_path());

  CapturedOutput output;
  update_tr_sub_qorv_addresses(kTrSubName, atf);
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(tr_sub.rows(), earlier_rows);
}

}  // namespace
}  // namespace velquorra::address_registry
