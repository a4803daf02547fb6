#include "velquorra/generate_database.hpp"

#include <array>
#include <ostream>

#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"

namespace velquorra::generate_database {
namespace {

namespace db = database_connection;

// The node database's schema, in the order the tables are created. Every id only grows and is
// never handed out again; CHAR columns have text affinity, INTEGER columns integer affinity.
constexpr std::array<std::string_view, 9> kSchema = {
    "CREATE TABLE node (id INTEGER PRIMARY KEY AUTOINCREMENT, ip CHAR, port CHAR, pubkey CHAR, "
    "connection_tries INTEGER DEFAULT 0, connection_fails INTEGER DEFAULT 0, "
    "last_connection_unixtime INTEGER DEFAULT 0, our_ip CHAR DEFAULT 'unknown', "
    "our_port CHAR DEFAULT 'unknown', rem CHAR)",

    "CREATE TABLE data_owned (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR, "
    "address_translation_file CHAR DEFAULT 0, originalfilename CHAR, key CHAR, iv INTEGER DEFAULT 0, "
    "next_safe_iv INTEGER DEFAULT 0, pubkey CHAR, data_version INTEGER DEFAULT 1, "
    "wanted_fingers INTEGER DEFAULT 10, address_list CHAR, address_list_epoc_time INTEGER DEFAULT 0, "
    "UNIQUE (name))",

    "CREATE TABLE data_shared (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR, pubkey CHAR, "
    "data_version INTEGER DEFAULT 1, iv INTEGER DEFAULT 0, UNIQUE (name, pubkey))",

    "CREATE TABLE finger (id INTEGER PRIMARY KEY AUTOINCREMENT, nodeid INTEGER, dataid INTEGER, "
    "data_version INTEGER DEFAULT 1, connection_tries INTEGER DEFAULT 0, connection_fails INTEGER DEFAULT 0, "
    "data_integrity_tries INTEGER DEFAULT 0, data_integrity_fails INTEGER DEFAULT 0, "
    "last_connection_unixtime INTEGER DEFAULT 0)",

    "CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR, "
    "dataid INTEGER, digest CHAR, encrypted_address CHAR)",

    "CREATE TABLE folder (folderid INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR)",

    "CREATE TABLE rsa (id INTEGER PRIMARY KEY AUTOINCREMENT, privkey CHAR, pubkey CHAR)",

    "CREATE TABLE configuration_string (name CHAR, value CHAR)",

    "CREATE TABLE configuration_int (name CHAR, value INTEGER)",
};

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

}  // namespace

void create_software_database() {
  if (db::database_exists()) {
    console::out() << "The database already exists.\n" << std::flush;
    throw ProcessExit{-1};
  }
  console::out() << "Creating database:\n";
  std::optional<db::Connection> connection = db::get_connection(false);
  if (!connection) {
    console::out() << "There were errors.\n";
    return;
  }
  console::out() << "Creating tables:\n";
  for (std::string_view statement : kSchema) connection->run(statement);
  console::out() << "Database created.\n";
  set_database_default_values();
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
  connection->run("DELETE FROM configuration_string");
  connection->run("DELETE FROM configuration_int");
  for (const TextSetting& setting : kTextDefaults) {
    connection->run("INSERT INTO configuration_string (name, value) VALUES (?, ?)",
                    {std::string(setting.name), std::string(setting.value)});
  }
  for (const IntegerSetting& setting : kIntegerDefaults) {
    connection->run("INSERT INTO configuration_int (name, value) VALUES (?, ?)",
                    {std::string(setting.name), setting.value});
  }
  connection->commit();
}

void apply_startup_switch(std::span<const std::string_view> arguments) {
  if (!arguments.empty() && arguments.front() == "--generate" && !db::database_exists()) {
    create_software_database();
  }
}

}  // namespace velquorra::generate_database
