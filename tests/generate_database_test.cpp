#include "velquorra/generate_database.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::generate_database {
namespace {

namespace db = database_connection;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

const Lines kCreationLines = {"Creating database:", "Creating tables:", "Database created.",
                              "Default configuration values inserted, edit with -s."};

std::string text(const Value& value) { return to_text(value); }

class GenerateDatabaseTest : public testing::NodeFolderTest {
 protected:
  // "name type default pk" for each column of `table`, as SQLite reports its declaration.
  static Lines columns_of(const std::string& table) {
    Lines columns;
    for (const Row& row : db::query_all("SELECT name, type, dflt_value, pk FROM pragma_table_info(?)", {table})) {
      columns.push_back(text(row[0]) + " " + text(row[1]) + " " + text(row[2]) + " " + text(row[3]));
    }
    return columns;
  }
};

TEST_F(GenerateDatabaseTest, CreatesTheNodeDatabaseWithItsProgressLines) {
  CapturedOutput output;
  create_software_database();
  EXPECT_EQ(output.lines(), kCreationLines);
  EXPECT_TRUE(db::database_exists());
}

TEST_F(GenerateDatabaseTest, NineTablesInOrderWithTheirExactColumns) {
  create_node_database();
  Lines tables;
  for (const Row& row : db::query_all("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid")) {
    tables.push_back(text(row[0]));
  }
  EXPECT_EQ(tables, (Lines{"node", "data_owned", "data_shared", "finger", "address", "folder", "rsa",
                           "configuration_string", "configuration_int"}));

  const std::vector<std::pair<std::string, Lines>> expected = {
      {"node",
       {"id INTEGER None 1", "ip CHAR None 0", "port CHAR None 0", "pubkey CHAR None 0",
        "connection_tries INTEGER 0 0", "connection_fails INTEGER 0 0", "last_connection_unixtime INTEGER 0 0",
        "our_ip CHAR 'unknown' 0", "our_port CHAR 'unknown' 0", "rem CHAR None 0"}},
      {"data_owned",
       {"id INTEGER None 1", "name CHAR None 0", "address_translation_file CHAR 0 0", "originalfilename CHAR None 0",
        "key CHAR None 0", "iv INTEGER 0 0", "next_safe_iv INTEGER 0 0", "pubkey CHAR None 0",
        "data_version INTEGER 1 0", "wanted_fingers INTEGER 10 0", "address_list CHAR None 0",
        "address_list_epoc_time INTEGER 0 0"}},
      {"data_shared",
       {"id INTEGER None 1", "name CHAR None 0", "pubkey CHAR None 0", "data_version INTEGER 1 0", "iv INTEGER 0 0"}},
      {"finger",
       {"id INTEGER None 1", "nodeid INTEGER None 0", "dataid INTEGER None 0", "data_version INTEGER 1 0",
        "connection_tries INTEGER 0 0", "connection_fails INTEGER 0 0", "data_integrity_tries INTEGER 0 0",
        "data_integrity_fails INTEGER 0 0", "last_connection_unixtime INTEGER 0 0"}},
      {"address",
       {"id INTEGER None 1", "pubkey CHAR None 0", "ip CHAR None 0", "port CHAR None 0", "dataid INTEGER None 0",
        "digest CHAR None 0", "encrypted_address CHAR None 0"}},
      {"folder", {"folderid INTEGER None 1", "pubkey CHAR None 0"}},
      {"rsa", {"id INTEGER None 1", "privkey CHAR None 0", "pubkey CHAR None 0"}},
      {"configuration_string", {"name CHAR None 0", "value CHAR None 0"}},
      {"configuration_int", {"name CHAR None 0", "value INTEGER None 0"}},
  };
  for (const auto& [table, columns] : expected) {
    SCOPED_TRACE(table);
    EXPECT_EQ(columns_of(table), columns);
  }
  // Unique constraints are the only indexes.
  Lines indexes;
  for (const Row& row : db::query_all("SELECT tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY tbl_name")) {
    indexes.push_back(text(row[0]));
  }
  EXPECT_EQ(indexes, (Lines{"data_owned", "data_shared"}));
}

TEST_F(GenerateDatabaseTest, IdsAreNeverHandedOutAgain) {
  create_node_database();
  db::insert("INSERT INTO rsa (privkey, pubkey) VALUES ('a', 'b')");
  const Value first = db::query_one("SELECT max(id) FROM rsa").value();
  db::update("DELETE FROM rsa");
  db::insert("INSERT INTO rsa (privkey, pubkey) VALUES ('c', 'd')");
  EXPECT_GT(std::get<std::int64_t>(db::query_one("SELECT id FROM rsa").value()), std::get<std::int64_t>(first));

  db::insert("INSERT INTO folder (pubkey) VALUES ('p')");
  db::update("DELETE FROM folder");
  db::insert("INSERT INTO folder (pubkey) VALUES ('q')");
  EXPECT_EQ(db::query_one("SELECT folderid FROM folder"), Value{std::int64_t{2}});
}

TEST_F(GenerateDatabaseTest, ColumnAffinitiesDecideWhatReadsBack) {
  create_node_database();
  db::insert("INSERT INTO data_owned (name) VALUES ('item')");
  EXPECT_EQ(db::query_one("SELECT address_translation_file FROM data_owned"), Value{std::string("0")});
  db::insert("INSERT INTO node (ip, port) VALUES (?, ?)", {std::string("10.0.0.1"), std::int64_t{46000}});
  EXPECT_EQ(db::query_one("SELECT port FROM node"), Value{std::string("46000")});
  db::update("UPDATE node SET last_connection_unixtime = ?", {std::string("2026-12-15 10:00:00")});
  EXPECT_EQ(db::query_one("SELECT last_connection_unixtime FROM node"), Value{std::string("2026-12-15 10:00:00")});
  db::update("UPDATE node SET connection_tries = '7'");
  EXPECT_EQ(db::query_one("SELECT connection_tries FROM node"), Value{std::int64_t{7}});
  EXPECT_EQ(db::query_one("SELECT our_ip FROM node"), Value{std::string("unknown")});
}

TEST_F(GenerateDatabaseTest, UniqueConstraints) {
  create_node_database();
  db::insert("INSERT INTO data_owned (name) VALUES ('item')");
  EXPECT_THROW(db::insert("INSERT INTO data_owned (name) VALUES ('item')"), DatabaseError);
  db::insert("INSERT INTO data_shared (name, pubkey) VALUES ('item', 'k1')");
  db::insert("INSERT INTO data_shared (name, pubkey) VALUES ('item', 'k2')");
  EXPECT_THROW(db::insert("INSERT INTO data_shared (name, pubkey) VALUES ('item', 'k1')"), DatabaseError);
}

const std::vector<Row> kDefaultTextSettings = {
    {std::string("ip"), std::string("127.0.0.1")},
    {std::string("unsecure_nick_name"), std::string("Alice")},
    {std::string("swicharoo_policy"), std::string("GRANT_ALL")},
    {std::string("exclude_ip_list"), std::string("nothing")},
};

std::vector<Row> integer_settings(std::initializer_list<std::pair<const char*, std::int64_t>> settings) {
  std::vector<Row> rows;
  for (const auto& [name, value] : settings) rows.push_back({std::string(name), value});
  return rows;
}

const std::vector<Row> kDefaultIntegerSettings = integer_settings({
    {"port", 46000},
    {"listen_read_bytes", 10000},
    {"max_simultaneous_connections", 5},
    {"listen_timeout_seconds", 5},
    {"server_send_package_size", 32768},
    {"max_storage_space_other_mb", 16384},
    {"swicharoo_minsize_accept_all", 65536},
    {"swicharoo_file_maxsize_kb", 65536},
    {"scheduler_wait_msec", 1000},
});

TEST_F(GenerateDatabaseTest, ThirteenDefaultSettingsInOrder) {
  create_node_database();
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_string ORDER BY rowid"), kDefaultTextSettings);
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_int ORDER BY rowid"), kDefaultIntegerSettings);
}

TEST_F(GenerateDatabaseTest, DefaultValuesReplaceEverySetting) {
  create_node_database();
  db::update("UPDATE configuration_int SET value = 1 WHERE name = 'port'");
  db::insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '10\\..*')");
  db::insert("INSERT INTO configuration_int (name, value) VALUES ('extra', 3)");
  CapturedOutput output;
  set_database_default_values();
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_string ORDER BY rowid"), kDefaultTextSettings);
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_int ORDER BY rowid"), kDefaultIntegerSettings);
}

TEST_F(GenerateDatabaseTest, DefaultValuesNeedADatabase) {
  CapturedOutput output;
  set_database_default_values();
  EXPECT_EQ(output.lines(), Lines{"The database does not yet exists."});
  EXPECT_FALSE(db::database_exists());
}

TEST_F(GenerateDatabaseTest, AnExistingDatabaseIsNeverTouched) {
  create_node_database();
  std::ifstream before_file(database_path(), std::ios::binary);
  const std::string before{std::istreambuf_iterator<char>(before_file), {}};
  CapturedOutput output;
  try {
    create_software_database();
    ADD_FAILURE() << "no exit";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.status, -1);
  }
  EXPECT_EQ(output.lines(), Lines{"The database already exists."});
  std::ifstream after_file(database_path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after_file), {}), before);
}

TEST_F(GenerateDatabaseTest, AProgramFolderThatCannotHoldTheDatabaseIsReported) {
  locator::set_module_path(program_folder() / "missing");
  CapturedOutput output;
  create_software_database();
  EXPECT_EQ(output.lines(), (Lines{"Creating database:", "unable to open database file", "There were errors."}));
  EXPECT_FALSE(db::database_exists());
}

TEST_F(GenerateDatabaseTest, StartupSwitchCreatesTheDatabaseOnlyForAFirstGenerateArgument) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool creates;
  };
  const Case cases[] = {
      {{"--generate"}, true},
      {{"--generate", "more"}, true},
      {{}, false},
      {{"other", "--generate"}, false},
      {{"--generate=yes"}, false},
      {{"-generate"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments.front()));
    std::filesystem::remove(database_path());
    CapturedOutput output;
    apply_startup_switch(c.arguments);
    EXPECT_EQ(db::database_exists(), c.creates);
    EXPECT_EQ(output.lines(), c.creates ? kCreationLines : Lines{});
  }
}

TEST_F(GenerateDatabaseTest, StartupSwitchIsSilentWhenTheDatabaseExists) {
  create_node_database();
  CapturedOutput output;
  const std::string_view arguments[] = {"--generate"};
  apply_startup_switch(arguments);
  EXPECT_EQ(output.text(), "");
}

}  // namespace
}  // namespace velquorra::generate_database
