#include "velquorra/address_registry.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "address_registry/translation_file.hpp"
#include "internal/columns.hpp"
#include "internal/item_name.hpp"
#include "internal/path.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/address_lists.hpp"
#include "velquorra/database_query/records.hpp"
#include "velquorra/error.hpp"
#include "velquorra/insert_data.hpp"

namespace velquorra::address_registry {
namespace {

namespace db = velquorra::database_connection;
using internal::escape_for_console;
using internal::refuse_item_name;
using internal::columns::read_row;

// Item names become part of the file names in this folder; a name that is not one plain file name
// is refused, so that no path built from it leaves the folder.
constexpr std::string_view kFolder = "trans";
constexpr std::string_view kTransSuffix = "_tr";
constexpr std::string_view kSubSuffix = "_sub";
constexpr std::string_view kFileExtension = ".atf";

// A translation file's two lists of addresses, each row read by rows_as_map().
constexpr std::string_view kSelectAddresses = "SELECT pubkey, ip, port FROM address";
constexpr std::string_view kSelectOtherAddresses = "SELECT pubkey, ip, port FROM other_tr_sub_address";

// Whether something stands at `path` in the working directory; a link counts by its target.
bool exists_in_working_directory(std::string_view path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error);
}

// The rows of kSelectAddresses or kSelectOtherAddresses, in their order.
AddressMap rows_as_map(const std::vector<Row>& rows) {
  AddressMap map;
  for (const Row& row : rows) {
    auto [pubkey, ip, port] = read_row<std::string, std::string, std::string>(row, {"pubkey", "ip", "port"});
    map.set(pubkey, {std::move(ip), std::move(port)});
  }
  return map;
}

// The rows of `query` (pubkey, ip, port) read from the translation file at `path` (program
// folder). A file that cannot be opened, or that is not what the node writes, is an error the
// reader cannot answer for: an empty map would pass for a file that lists nobody.
AddressMap read_addresses(std::string_view path, std::string_view query) {
  TranslationFile file = open_translation_file(path);
  if (!file.connection) throw DatabaseError(file.problem);
  try {
    return rows_as_map(file.connection->execute(query).fetch_all());
  } catch (const DatabaseError& error) {
    throw DatabaseError(described(path, std::string("cannot be read: ") + error.what()));
  }
}

// The rows of `query` from `path` when it exists in the working directory; an empty map otherwise.
AddressMap read_addresses_if_present(std::string_view path, std::string_view query) {
  if (!exists_in_working_directory(path)) return {};
  return read_addresses(path, query);
}

// Runs the INSERT for every entry of `map`, in its order, each committed on its own.
void insert_each(db::Connection& connection, std::string_view insert, const AddressMap& map) {
  for (const auto& [pubkey, entry] : map) {
    connection.run(insert, {pubkey, entry.ip, entry.port});
    connection.commit();
  }
}

// The holders of the owned item `data_name`, as the node database lists them now.
AddressMap holders_of(db::Connection& connection, std::string_view data_name) {
  return database_query::get_address_list_as_dict(connection,
                                                  database_query::get_link_dataid_by_name(connection, data_name));
}

// The item's translation file, or its substitution file.
// REQUIRES: `data_name` passed refuse_item_name.
std::string tr_sub_file_path(std::string_view data_name, bool use_tr_file) {
  return use_tr_file ? get_trans_file_path(data_name) : get_sub_file_path(data_name);
}

// What became of a translation file that was to be rewritten.
enum class Rewrite {
  missing,    // nothing stands at its path in the working directory: nothing was written
  rewritten,  // it holds the current holders
  refused,    // it could not be opened or is not what the node writes: it was left as it is
};

// Rewrites the item's translation (or substitution) file, when it exists, with the holders of the
// item and of its partner item, read on `connection`.
Rewrite set_addresses(db::Connection& connection, std::string_view data_name, bool use_tr_file) {
  if (refuse_item_name(data_name)) return Rewrite::refused;
  const std::string file = tr_sub_file_path(data_name, use_tr_file);
  const std::string partner = use_tr_file ? generate_sub_name(data_name) : generate_trans_name(data_name);
  if (!exists_in_working_directory(file)) return Rewrite::missing;

  // Both maps are read before the file is opened: a failing lookup leaves the file as it was.
  const AddressMap holders = holders_of(connection, data_name);
  const AddressMap partner_holders = holders_of(connection, partner);

  TranslationFile opened = open_translation_file(file);
  if (!opened.connection) {
    if (!opened.reported) console::out() << "#Error: " << opened.problem << '\n';
    return Rewrite::refused;
  }
  db::Connection& file_connection = *opened.connection;
  file_connection.run("DELETE FROM address");
  file_connection.commit();
  file_connection.run("DELETE FROM other_tr_sub_address");
  file_connection.commit();
  insert_each(file_connection, "INSERT INTO address (pubkey, ip, port) VALUES (?, ?, ?)", holders);
  insert_each(file_connection, "INSERT INTO other_tr_sub_address (pubkey, ip, port) VALUES (?, ?, ?)", partner_holders);
  return Rewrite::rewritten;
}

void rewrite_and_insert(db::Connection& connection, std::string_view data_name, bool use_tr_file) {
  // A refused file is not stored either: it may be a link to the node database, or hold what a
  // peer or another user put there.
  if (set_addresses(connection, data_name, use_tr_file) == Rewrite::refused) return;
  const std::string item = use_tr_file ? generate_trans_name(data_name) : generate_sub_name(data_name);
  const std::string file = use_tr_file ? generate_trans_file_name(data_name) : generate_sub_file_name(data_name);
  // The result is not looked at: a failed insertion has printed its own "#Error" line.
  static_cast<void>(insert_data::insert_our_data(item, get_translation_folder(), file, std::nullopt, 0));
}

}  // namespace

// --- Names and paths ------------------------------------------------------------------------

std::string get_translation_folder() { return std::string(kFolder); }

std::string get_substitution_folder() { return std::string(kFolder); }

std::string generate_trans_name(std::string_view data_name) {
  return std::string(data_name) + std::string(kTransSuffix);
}

std::string generate_sub_name(std::string_view data_name) { return std::string(data_name) + std::string(kSubSuffix); }

std::string generate_trans_file_name(std::string_view data_name) {
  return generate_trans_name(data_name) + std::string(kFileExtension);
}

std::string generate_sub_file_name(std::string_view data_name) {
  return generate_sub_name(data_name) + std::string(kFileExtension);
}

std::string get_trans_file_path(std::string_view data_name) {
  return internal::join_path(get_translation_folder(), generate_trans_file_name(data_name));
}

std::string get_sub_file_path(std::string_view data_name) {
  return internal::join_path(get_substitution_folder(), generate_sub_file_name(data_name));
}

// --- Creating, reading and comparing --------------------------------------------------------

void create_tr_sub_database_file(std::string_view name) {
  const std::filesystem::path file = in_program_folder(name);
  if (const auto problem = translation_file_problem(file)) {
    console::out() << "#Error: " << described(name, *problem) << '\n';
    return;
  }
  create_exclusively(file);
  // A file that stood there already may hold anything: it is opened as one from outside, and the
  // creation of a table that it holds fails (as on the node database, should it take the file's
  // place after the check: it holds the table address).
  std::optional<db::Connection> connection = db::open_existing_file(file, db::FileOrigin::outside);
  if (!connection) return;
  connection->run("CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR)");
  connection->commit();
  connection->run(
      "CREATE TABLE other_tr_sub_address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR)");
  connection->commit();
}

void create_address_registry_files(std::string_view data_name) {
  if (refuse_item_name(data_name)) return;
  create_tr_sub_database_file(get_trans_file_path(data_name));
  create_tr_sub_database_file(get_sub_file_path(data_name));
}

AddressMap get_all_addresses(std::string_view data_name) {
  db::Connection connection = db::connect_node_database();
  return holders_of(connection, data_name);
}

std::optional<std::string> check_translation_file(std::string_view path) {
  TranslationFile file = open_translation_file(path);
  if (file.connection) return std::nullopt;
  return file.problem;
}

AddressMap load_adresses(std::string_view file_path_name, bool other_addresses) {
  if (!exists_in_working_directory(file_path_name)) {
    console::out() << "load_adresses() could not find file: " << escape_for_console(file_path_name) << '\n'
                   << std::flush;
    return {};
  }
  return read_addresses(file_path_name, other_addresses ? kSelectOtherAddresses : kSelectAddresses);
}

AddressMap get_addresses_from_translation_file(std::string_view data_name) {
  if (refuse_item_name(data_name)) return {};
  return read_addresses_if_present(get_trans_file_path(data_name), kSelectAddresses);
}

AddressMap get_other_addresses_from_tr_sub_file(std::string_view file_path_name) {
  return read_addresses_if_present(file_path_name, kSelectOtherAddresses);
}

bool verify_addres_database(std::string_view data_name) {
  if (refuse_item_name(data_name)) return false;
  return get_addresses_from_translation_file(data_name) == get_all_addresses(data_name);
}

bool verify_tr_sub_addresses(std::string_view data_name, bool check_tr) {
  if (refuse_item_name(data_name)) return false;
  const std::string file = tr_sub_file_path(data_name, check_tr);
  return get_other_addresses_from_tr_sub_file(file) == get_all_addresses(data_name);
}

// --- Rewriting -------------------------------------------------------------------------------

void set_addresses(std::string_view data_name, bool use_tr_file) {
  if (refuse_item_name(data_name)) return;
  if (!exists_in_working_directory(tr_sub_file_path(data_name, use_tr_file))) return;
  db::Connection connection = db::connect_node_database();
  static_cast<void>(set_addresses(connection, data_name, use_tr_file));
}

void refresh_data_addresses(std::int64_t data_id) {
  db::Connection connection = db::connect_node_database();
  const std::optional<std::int64_t> type = database_query::get_translation_file_type(connection, data_id);
  const std::optional<std::string> name = database_query::get_link_data_by_dataid(connection, data_id).first;
  const bool translation = type.has_value() && (*type == 0 || *type == 2);
  const bool substitution = type.has_value() && (*type == 0 || *type == 1);
  if (!translation && !substitution) return;

  // An item without a name is refused like one with an empty name.
  const std::string data_name = name.value_or(std::string());
  if (refuse_item_name(data_name)) return;
  if (translation) rewrite_and_insert(connection, data_name, true);
  if (substitution) rewrite_and_insert(connection, data_name, false);
}

void update_tr_sub_qorv_addresses(std::string_view tr_sub_file_name, std::string_view atf_file) {
  if (!db::database_exists()) return;
  console::out() << "Check files exist " << escape_for_console(tr_sub_file_name) << ' ' << escape_for_console(atf_file)
                 << '\n';
  if (!exists_in_working_directory(tr_sub_file_name) || !exists_in_working_directory(atf_file)) return;
  console::out() << "Files exist\n";

  const AddressMap partner_holders = load_adresses(atf_file, true);
  if (partner_holders.empty()) return;

  console::out() << "Connect to tr/sub file\n";
  // The node program's file, opened as it stands: never through a link, never created, never the
  // node database, and bounded like any file the node did not write. Should the node database
  // take its place after the check, the first statement fails on it: it has no table
  // address_list.
  const std::filesystem::path tr_sub_file = in_program_folder(tr_sub_file_name);
  if (const auto problem = file_problem(tr_sub_file)) {
    console::out() << "#Error: tr/sub file " << escape_for_console(tr_sub_file_name) << ' ' << *problem << '\n';
    return;
  }
  std::optional<db::Connection> connection = db::open_existing_file(tr_sub_file, db::FileOrigin::outside);
  if (!connection) return;
  console::out() << "Connected\n";
  connection->run("DELETE FROM address_list");
  connection->commit();
  for (const auto& [pubkey, entry] : partner_holders) {
    console::out() << "Insert ip/port " << escape_for_console(entry.ip) << ' ' << escape_for_console(entry.port)
                   << '\n';
    connection->run("INSERT INTO address_list (rsa_pub, ip, port) VALUES (?, ?, ?)", {pubkey, entry.ip, entry.port});
    connection->commit();
  }
}

}  // namespace velquorra::address_registry
