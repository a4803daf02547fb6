// The node's owned and shared data items and the storage folders of its peers.
#include "velquorra/database_query/records.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "internal/columns.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/rsa_keys.hpp"

namespace velquorra::database_query {

using Connection = database_connection::Connection;

namespace {

namespace db = velquorra::database_connection;
using internal::columns::read_row;

// The first row of a query run through its own cursor, or nothing.
std::optional<Row> first_row(std::string_view query, const Params& params) {
  // The whole row is handed back, so a caller can tell a missing row (nothing) from a row that is
  // there but has NULL columns.
  return db::execute(query, params).fetch_one();
}

// An item's link data by its name and key, among the shared items or the owned ones.
constexpr std::string_view kSharedLinkData =
    "SELECT name, data_version, iv FROM data_shared WHERE name = ? AND pubkey = ?";
constexpr std::string_view kOwnedLinkData =
    "SELECT name, data_version, iv FROM data_owned WHERE name = ? AND pubkey = ?";

std::optional<LinkData> link_data(std::string_view query, const Params& params) {
  const auto row = first_row(query, params);
  if (!row) return std::nullopt;
  auto [name, version, nonce] = read_row<std::string, std::int64_t, std::int64_t>(*row, {"name", "data_version", "iv"});
  return LinkData{std::move(name), version, nonce};
}

// The first row of a query run through its own cursor, as an id; nothing when there is none.
std::optional<std::int64_t> first_id(std::string_view query, const Params& params) {
  const auto row = first_row(query, params);
  if (!row) return std::nullopt;
  const auto [id] = read_row<std::int64_t>(*row, {"data id"});
  return id;
}

// The folder of the peer with the key `key`; nothing when it has none yet.
std::optional<std::string> folder_of(Connection& connection, const Params& key) {
  const auto folder = db::query_one(connection, "SELECT folderid FROM folder WHERE pubkey = ? ", key);
  if (!folder) return std::nullopt;
  return to_text(*folder);
}

// The peer's folder, given to it now unless it has one by then. The look and the insertion form
// one write transaction, so that two processes meeting a new peer at once give it one folder.
std::optional<std::string> folder_given_if_new(Connection& connection, const Params& key) {
  db::Transaction giving(connection, db::Transaction::Kind::immediate);
  if (auto folder = folder_of(connection, key)) return folder;
  connection.run("INSERT INTO folder (pubkey) VALUES(?);", key);
  giving.commit();
  return folder_of(connection, key);
}

}  // namespace

// --- Shared data items ----------------------------------------------------------------------

void insert_data_shared(std::string_view name, std::string_view pubkey) {
  // Only the name and key are written; data_version and iv keep the table's defaults until
  // set_shared_data_version() stores them.
  db::insert("INSERT INTO data_shared (name, pubkey) VALUES(?, ?)", {std::string(name), std::string(pubkey)});
}

std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name, std::string_view rsa_pub) {
  return internal::columns::optional_integer(db::query_one("SELECT id FROM data_shared WHERE name = ? AND pubkey = ?",
                                                           {std::string(name), std::string(rsa_pub)}),
                                             "shared data id")
      .value_or(0);
}

std::int64_t get_shared_data_version(std::int64_t shared_data_id) {
  return internal::columns::optional_integer(
             db::query_one("SELECT data_version FROM data_shared WHERE id = ? LIMIT 1", {shared_data_id}),
             "data_version")
      .value_or(0);
}

std::optional<std::string> get_shared_data_name(std::int64_t shared_data_id) {
  const auto name = db::query_one("SELECT name FROM data_shared WHERE id = ? LIMIT 1", {shared_data_id});
  if (!name) return std::nullopt;
  return to_text(*name);
}

// Version and nonce (column iv) change in one statement, so no reader can meet the new version
// paired with the old nonce. An id without a row matches nothing and changes nothing.
void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version, std::int64_t new_nonce) {
  db::update("UPDATE data_shared SET data_version = ?, iv = ? WHERE id = ?", {new_version, new_nonce, shared_data_id});
}

std::optional<LinkData> get_link_data_by_name_and_rsapub(std::string_view name, std::string_view rsa_pub) {
  const Params params{std::string(name), std::string(rsa_pub)};
  if (auto shared = link_data(kSharedLinkData, params)) return shared;
  return link_data(kOwnedLinkData, params);
}

// --- Owned data items -----------------------------------------------------------------------

std::optional<OwnedLinkData> get_link_data_by_name(std::string_view name) {
  const auto row =
      first_row("SELECT name, originalfilename, key, iv FROM data_owned WHERE name = ? ", {std::string(name)});
  if (!row) return std::nullopt;
  auto [found_name, original_name, key, nonce] =
      read_row<std::string, std::optional<std::string>, std::optional<std::string>, std::int64_t>(
          *row, {"name", "originalfilename", "key", "iv"});
  return OwnedLinkData{std::move(found_name), std::move(original_name), std::move(key), nonce};
}

std::optional<std::int64_t> get_link_dataid_by_name(Connection& connection, std::string_view name) {
  const auto row = connection.execute("SELECT id FROM data_owned WHERE name = ? ", {std::string(name)}).fetch_one();
  if (!row) return std::nullopt;
  const auto [id] = read_row<std::int64_t>(*row, {"data id"});
  return id;
}

std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name) {
  Connection connection = db::connect_node_database();
  return get_link_dataid_by_name(connection, name);
}

std::pair<std::optional<std::string>, std::optional<std::string>> get_link_data_by_dataid(Connection& connection,
                                                                                          std::int64_t dataid) {
  const auto row =
      connection.execute("SELECT name, originalfilename FROM data_owned WHERE id = ? ", {dataid}).fetch_one();
  if (!row) return {std::nullopt, std::nullopt};
  auto [name, original_name] =
      read_row<std::optional<std::string>, std::optional<std::string>>(*row, {"name", "originalfilename"});
  return {std::move(name), std::move(original_name)};
}

std::pair<std::optional<std::string>, std::optional<std::string>> get_link_data_by_dataid(std::int64_t dataid) {
  Connection connection = db::connect_node_database();
  return get_link_data_by_dataid(connection, dataid);
}

std::optional<std::string> get_originalfilename_from_data(std::string_view name, std::string_view rsa_pub_key) {
  const auto file = db::query_one("SELECT originalfilename FROM data_owned WHERE name = ? AND pubkey = ?",
                                  {std::string(name), std::string(rsa_pub_key)});
  if (!file) return std::nullopt;
  return to_text(*file);
}

std::optional<std::int64_t> get_nonce_from_dataid(std::int64_t data_id) {
  return internal::columns::optional_integer(db::query_one("SELECT iv FROM data_owned WHERE id = ?", {data_id}), "iv");
}

std::optional<std::int64_t> get_owned_data_version(std::int64_t dataid) {
  return internal::columns::optional_integer(
      db::query_one("SELECT data_version FROM data_owned WHERE id = ?", {dataid}), "data_version");
}

std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid) {
  return internal::columns::optional_integer(
      db::query_one("SELECT wanted_fingers FROM data_owned WHERE id = ?", {dataid}), "wanted_fingers");
}

std::optional<std::int64_t> get_translation_file_type(Connection& connection, std::int64_t data_id) {
  const auto type =
      db::query_one(connection, "SELECT address_translation_file FROM data_owned WHERE id = ?", {data_id});
  if (!type) {
    console::out() << "#ERROR trying to get get_translation_file_type for inexisting (owned) data id: " << data_id
                   << '\n';
    return std::nullopt;
  }
  return internal::columns::integer_from_text(*type, "address_translation_file");
}

std::optional<std::int64_t> get_translation_file_type(std::int64_t data_id) {
  Connection connection = db::connect_node_database();
  return get_translation_file_type(connection, data_id);
}

// Unlike set_shared_data_version(), this leaves the item's iv as it was.
void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version) {
  db::update("UPDATE data_owned SET data_version = ? WHERE id = ?", {new_version, owned_data_id});
}

void set_wanted_fingers(std::int64_t owned_data_id, std::int64_t wanted_fingers) {
  db::update("UPDATE data_owned SET wanted_fingers = ? WHERE id = ?", {wanted_fingers, owned_data_id});
}

// Removes rows from data_owned only. delete_fingers() finds its item through the same name lookup,
// so it has to run before this: afterwards it finds no id and returns false without deleting.
bool delete_owned_data(std::string_view owned_data_name) {
  Connection connection = db::connect_node_database();
  if (!get_link_dataid_by_name(connection, owned_data_name)) return false;
  // Deletes by name rather than by the id just found, so all rows with this name go. The lookup
  // above only decides the return value.
  connection.run("DELETE FROM data_owned WHERE name = ?", {std::string(owned_data_name)});
  connection.commit();
  return true;
}

std::optional<std::int64_t> get_random_local_data_id() {
  return first_id("SELECT id FROM data_owned WHERE key != '' ORDER BY RANDOM() LIMIT 1;", {});
}

std::optional<std::int64_t> get_random_not_shared_data() {
  return first_id(
      "SELECT data_owned.id FROM data_owned INNER JOIN finger ON finger.dataid = data_owned.id WHERE key != '' ORDER "
      "BY RANDOM() LIMIT 1;",
      {});
}

// --- Storage folders ------------------------------------------------------------------------

std::string get_folder(std::string_view pub_key) {
  Connection connection = db::connect_node_database();
  if (get_rsa_hex_keys(connection).second == pub_key) return "local";
  const Params key{std::string(pub_key)};
  if (auto folder = folder_of(connection, key)) return std::move(*folder);
  return folder_given_if_new(connection, key).value_or("error");
}

}  // namespace velquorra::database_query
