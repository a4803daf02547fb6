#include "velquorra/generate_database.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/columns.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"

namespace velquorra::generate_database {
namespace {

namespace db = database_connection;
using internal::columns::read_row;

struct Table {
  std::string_view name;
  std::string_view statement;
};

// The node database's schema, in the order the tables are created. Every id only grows and is
// never handed out again; CHAR columns have text affinity, INTEGER columns integer affinity.
constexpr std::array<Table, 9> kSchema = {{
    {"node",
     "CREATE TABLE node (id INTEGER PRIMARY KEY AUTOINCREMENT, ip CHAR, port CHAR, pubkey CHAR, "
     "connection_tries INTEGER DEFAULT 0, connection_fails INTEGER DEFAULT 0, "
     "last_connection_unixtime INTEGER DEFAULT 0, our_ip CHAR DEFAULT 'unknown', "
     "our_port CHAR DEFAULT 'unknown', rem CHAR)"},

    {"data_owned",
     "CREATE TABLE data_owned (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR, "
     "address_translation_file CHAR DEFAULT 0, originalfilename CHAR, key CHAR, iv INTEGER DEFAULT 0, "
     "next_safe_iv INTEGER DEFAULT 0, pubkey CHAR, data_version INTEGER DEFAULT 1, "
     "wanted_fingers INTEGER DEFAULT 10, address_list CHAR, address_list_epoc_time INTEGER DEFAULT 0, "
     "UNIQUE (name))"},

    {"data_shared",
     "CREATE TABLE data_shared (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR, pubkey CHAR, "
     "data_version INTEGER DEFAULT 1, iv INTEGER DEFAULT 0, UNIQUE (name, pubkey))"},

    {"finger",
     "CREATE TABLE finger (id INTEGER PRIMARY KEY AUTOINCREMENT, nodeid INTEGER, dataid INTEGER, "
     "data_version INTEGER DEFAULT 1, connection_tries INTEGER DEFAULT 0, connection_fails INTEGER DEFAULT 0, "
     "data_integrity_tries INTEGER DEFAULT 0, data_integrity_fails INTEGER DEFAULT 0, "
     "last_connection_unixtime INTEGER DEFAULT 0)"},

    {"address",
     "CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR, "
     "dataid INTEGER, digest CHAR, encrypted_address CHAR)"},

    {"folder", "CREATE TABLE folder (folderid INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR)"},

    {"rsa", "CREATE TABLE rsa (id INTEGER PRIMARY KEY AUTOINCREMENT, privkey CHAR, pubkey CHAR)"},

    {"configuration_string", "CREATE TABLE configuration_string (name CHAR, value CHAR)"},

    {"configuration_int", "CREATE TABLE configuration_int (name CHAR, value INTEGER)"},
}};

constexpr std::string_view kTextSettingsTable = "configuration_string";
constexpr std::string_view kIntegerSettingsTable = "configuration_int";

struct TextSetting {
  std::string_view name;
  std::string_view value;
};
struct IntegerSetting {
  std::string_view name;
  std::int64_t value;
};

constexpr std::array<TextSetting, 4> kTextDefaults = {{
    {"ip", "127.0.0.1"},
    {"unsecure_nick_name", "Alice"},
    {"swicharoo_policy", "GRANT_ALL"},
    {"exclude_ip_list", "nothing"},
}};

constexpr std::array<IntegerSetting, 9> kIntegerDefaults = {{
    {"port", 46000},
    {"listen_read_bytes", 10000},
    {"max_simultaneous_connections", 5},
    {"listen_timeout_seconds", 5},
    {"server_send_package_size", 32768},
    {"max_storage_space_other_mb", 16384},
    {"swicharoo_minsize_accept_all", 65536},
    {"swicharoo_file_maxsize_kb", 65536},
    {"scheduler_wait_msec", 1000},
}};

// Inserts the default text settings, in their order; the table keeps any rows it has.
void insert_text_defaults(db::Connection& connection) {
  for (const TextSetting& setting : kTextDefaults) {
    connection.run("INSERT INTO configuration_string (name, value) VALUES (?, ?)",
                   {std::string(setting.name), std::string(setting.value)});
  }
}

// Inserts the default integer settings, in their order; the table keeps any rows it has.
void insert_integer_defaults(db::Connection& connection) {
  for (const IntegerSetting& setting : kIntegerDefaults) {
    connection.run("INSERT INTO configuration_int (name, value) VALUES (?, ?)",
                   {std::string(setting.name), setting.value});
  }
}

// Replaces every setting by exactly the defaults, in one transaction.
void write_default_values(db::Connection& connection) {
  db::Transaction replacing(connection);
  connection.run("DELETE FROM configuration_string");
  connection.run("DELETE FROM configuration_int");
  insert_text_defaults(connection);
  insert_integer_defaults(connection);
  replacing.commit();
}

[[noreturn]] void exit_because_it_exists() {
  console::out() << "The database already exists.\n" << std::flush;
  throw ProcessExit{-1};
}

// Reports and returns true when something that is no database stands at the node database path:
// a symbolic link (SQLite would create a dangling link's target with the default permissions, and
// the node database holds the private key) or a folder.
bool refuse_occupied_path(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  std::string_view what;
  if (std::filesystem::is_symlink(status)) {
    what = "is a symbolic link";
  } else if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    what = "is not a regular file";
  } else {
    return false;
  }
  console::out() << "#Error: the node database path " << path.string() << ' ' << what << "; nothing was created\n";
  console::out() << "There were errors.\n";
  return true;
}

// Builds the whole node database in the file at `path`; false, with SQLite's error printed, when it
// cannot be opened (also when it could not even be created). Nobody else sees the file meanwhile,
// and it is flushed once before it is published, so SQLite keeps its journal in memory only (a
// defensive connection refuses to keep none) and does not sync.
bool build_database(const std::filesystem::path& path) {
  std::optional<db::Connection> connection = db::open_existing_file(path);
  if (!connection) return false;
  connection->run("PRAGMA journal_mode = MEMORY");
  connection->run("PRAGMA synchronous = OFF");
  console::out() << "Creating tables:\n";
  for (const Table& table : kSchema) connection->run(table.statement);
  write_default_values(*connection);
  return true;
}

// The names of `names`, joined by ", ".
std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// The tables of the schema that the database of `connection` lacks, in the schema's order.
std::vector<std::string_view> absent_tables(db::Connection& connection) {
  std::vector<std::string> present;
  for (const Row& row : connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'").fetch_all()) {
    const auto [name] = read_row<Value>(row, {"name"});
    present.push_back(to_text(name));
  }
  std::vector<std::string_view> missing;
  for (const Table& table : kSchema) {
    if (std::find(present.begin(), present.end(), table.name) == present.end()) missing.push_back(table.name);
  }
  return missing;
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Creates the tables of the schema that the database of `connection` lacks, and writes the
// default settings into a settings table it creates; returns the tables created, in the schema's
// order. One writer at a time looks for missing tables and creates them, so two never race for one.
std::vector<std::string_view> create_missing_tables(db::Connection& connection) {
  db::Transaction completing(connection, db::Transaction::Kind::immediate);
  std::vector<std::string_view> missing = absent_tables(connection);
  if (missing.empty()) return missing;
  for (const Table& table : kSchema) {
    if (contains(missing, table.name)) connection.run(table.statement);
  }
  if (contains(missing, kTextSettingsTable)) insert_text_defaults(connection);
  if (contains(missing, kIntegerSettingsTable)) insert_integer_defaults(connection);
  completing.commit();
  return missing;
}

void warn_created(const std::vector<std::string_view>& created) {
  console::out() << "#Warning: the node database lacked the " << (created.size() == 1 ? "table " : "tables ")
                 << joined(created) << (created.size() == 1 ? "; it was created\n" : "; they were created\n");
  std::vector<std::string_view> defaulted;
  for (std::string_view settings : {kTextSettingsTable, kIntegerSettingsTable}) {
    if (contains(created, settings)) defaulted.push_back(settings);
  }
  if (!defaulted.empty()) {
    console::out() << "#Warning: the default settings were written into " << joined(defaulted) << '\n';
  }
}

}  // namespace

void create_software_database() {
  if (db::database_exists()) exit_because_it_exists();
  const std::filesystem::path path = db::get_database_file_path();
  console::out() << "Creating database:\n";
  if (refuse_occupied_path(path)) return;
  files::remove_abandoned_temporaries(path);
  // Built whole under a temporary name, so that a creation cut short never leaves a partial node
  // database behind; a temporary file that SQLite cannot open is reported in SQLite's words.
  files::LockedNewFile building(path, files::kOwnerOnlyMode);
  if (!build_database(building.path())) {
    console::out() << "There were errors.\n";
    return;
  }
  building.flush();
  if (!building.publish()) {
    // Another process was faster, or something else took the name meanwhile.
    if (db::database_exists() || !refuse_occupied_path(path)) exit_because_it_exists();
    return;
  }
  console::out() << "Database created.\n";
  console::out() << "Default configuration values inserted, edit with -s.\n";
}

void set_database_default_values() {
  if (!db::database_exists()) {
    console::out() << "The database does not yet exists.\n";
    return;
  }
  std::optional<db::Connection> connection = db::get_connection(false);
  if (!connection) {
    console::out() << "There were errors.\n";
    return;
  }
  write_default_values(*connection);
}

void complete_node_database() {
  if (!db::database_exists()) return;
  std::optional<db::Connection> connection = db::get_connection();
  // The error is printed; the steps that need the database fail on it as before.
  if (!connection) return;
  const std::vector<std::string_view> created = create_missing_tables(*connection);
  if (!created.empty()) warn_created(created);
}

std::vector<std::string> missing_tables(db::Connection& connection) {
  const std::vector<std::string_view> absent = absent_tables(connection);
  return {absent.begin(), absent.end()};
}

std::vector<std::string> missing_default_settings(db::Connection& connection) {
  const std::vector<std::string_view> absent = absent_tables(connection);
  std::vector<std::string> missing;
  const auto look_up = [&](std::string_view table, std::string_view name) {
    const std::string entry = std::string(table) + ' ' + std::string(name);
    if (contains(absent, table) ||
        !connection.execute("SELECT 1 FROM " + std::string(table) + " WHERE name = ?", {std::string(name)})
             .fetch_one()) {
      missing.push_back(entry);
    }
  };
  for (const TextSetting& setting : kTextDefaults) look_up(kTextSettingsTable, setting.name);
  for (const IntegerSetting& setting : kIntegerDefaults) look_up(kIntegerSettingsTable, setting.name);
  return missing;
}

void apply_startup_switch(std::span<const std::string_view> arguments) {
  if (!arguments.empty() && arguments.front() == "--generate" && !db::database_exists()) {
    create_software_database();
  }
}

}  // namespace velquorra::generate_database
