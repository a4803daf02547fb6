#include "velquorra/address_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "database_query/columns.hpp"
#include "database_query/on_connection.hpp"
#include "internal/file_descriptor.hpp"
#include "internal/item_name.hpp"
#include "internal/path.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/address_lists.hpp"
#include "velquorra/database_query/records.hpp"
#include "velquorra/error.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::address_registry {
namespace {

namespace db = velquorra::database_connection;
using database_query::columns::text_or_empty;
using internal::escape_for_console;
using internal::refuse_item_name;

// Item names become part of the file names in this folder; a name that is not one plain file name
// is refused, so that no path built from it leaves the folder.
constexpr std::string_view kFolder = "trans";
constexpr std::string_view kTransSuffix = "_tr";
constexpr std::string_view kSubSuffix = "_sub";
constexpr std::string_view kFileExtension = ".atf";

constexpr std::string_view kSelectAddresses = "SELECT pubkey, ip, port FROM address";
constexpr std::string_view kSelectOtherAddresses = "SELECT pubkey, ip, port FROM other_tr_sub_address";

// Whether something stands at `path` in the working directory; a link counts by its target.
bool exists_in_working_directory(std::string_view path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error);
}

// `path` as a connection opens it: joined to the program folder (an absolute path stays as it is).
std::filesystem::path in_program_folder(std::string_view path) {
  return std::filesystem::path(locator::module_path()) / std::filesystem::path(path);
}

// Why the SQLite file at `file` must not be opened by the node: a symbolic link (it would lead
// anywhere, the node database included), something that is no regular file, or the node database
// itself under another name. Nothing when nothing stands there: the open reports that.
std::optional<std::string_view> file_problem(const std::filesystem::path& file) {
  struct stat file_status {};
  if (::lstat(file.c_str(), &file_status) != 0) return std::nullopt;
  if (S_ISLNK(file_status.st_mode)) return "is a symbolic link";
  if (!S_ISREG(file_status.st_mode)) return "is not a regular file";
  struct stat database_status {};
  if (::stat(db::get_database_file_path().c_str(), &database_status) == 0 &&
      database_status.st_dev == file_status.st_dev && database_status.st_ino == file_status.st_ino) {
    return "is the node database";
  }
  return std::nullopt;
}

// Why `file` may not be an address translation file: one stands directly in the folder "trans" of
// the program folder, a real folder there and not a link to one, and is itself acceptable to
// file_problem().
std::optional<std::string_view> translation_file_problem(const std::filesystem::path& file) {
  std::error_code program_folder_error;
  std::error_code folder_error;
  const std::filesystem::path program_folder = std::filesystem::canonical(locator::module_path(), program_folder_error);
  // Resolving the folder through its links shows where the file really is: a link at "trans"
  // itself, or on the way, leads elsewhere.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(file.parent_path(), folder_error);
  const std::filesystem::path name = file.filename();
  if (program_folder_error || folder_error || folder != program_folder / kFolder || name.empty() || name == "." ||
      name == "..") {
    return "is not in the folder trans";
  }
  return file_problem(file);
}

// An address translation file opened for reading or rewriting, or why it was not.
struct TranslationFile {
  std::optional<db::Connection> connection;
  // When there is no connection: "address translation file <path> <why>".
  std::string problem;
  // When there is no connection: SQLite has already printed why it could not open the file.
  bool reported = false;
};

// "address translation file <path> <why>", escaped for the console: the path may come from the
// node program, and the reason may quote names and messages out of the file itself.
std::string described(std::string_view path, std::string_view why) {
  return "address translation file " + escape_for_console(path) + ' ' + escape_for_console(why);
}

// The two tables of a translation file, each with its columns as PRAGMA table_xinfo lists them:
// cid, name, declared type, notnull, default value, pk, hidden.
constexpr std::array<std::string_view, 2> kTables = {"address", "other_tr_sub_address"};

std::vector<Row> expected_columns() {
  const auto column = [](std::int64_t cid, std::string_view name, std::string_view type, std::int64_t pk) {
    return Row{cid, std::string(name), std::string(type), std::int64_t{0}, std::monostate{}, pk, std::int64_t{0}};
  };
  return {column(0, "id", "INTEGER", 1), column(1, "pubkey", "CHAR", 0), column(2, "ip", "CHAR", 0),
          column(3, "port", "CHAR", 0)};
}

// True when `sql` begins with `prefix`, whatever the case of its letters.
bool starts_with_ignoring_case(std::string_view sql, std::string_view prefix) {
  return sql.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), sql.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         });
}

// SQLite stores a table's statement with its first words as "CREATE TABLE " or "CREATE VIRTUAL
// TABLE "; a hostile file may spell them otherwise, and anything but the first is refused.
bool is_plain_table(const Row& entry) { return starts_with_ignoring_case(text_or_empty(entry.at(3)), "CREATE TABLE "); }

// Why the schema of an opened translation file is not exactly the one create_tr_sub_database_file()
// writes: the two tables with their columns, SQLite's own sqlite_sequence and automatic indexes,
// and nothing else (no view, trigger, virtual table or further table or index).
std::optional<std::string> schema_problem(db::Connection& connection) {
  std::vector<std::string> tables;
  for (const Row& entry :
       connection.execute("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid").fetch_all()) {
    const std::string type = text_or_empty(entry.at(0));
    const std::string name = text_or_empty(entry.at(1));
    const bool ours = std::ranges::find(kTables, name) != kTables.end();
    if (type == "table" && ours && is_plain_table(entry)) {
      tables.push_back(name);
    } else if (type == "table" && name == "sqlite_sequence" &&
               text_or_empty(entry.at(3)) == "CREATE TABLE sqlite_sequence(name,seq)") {
    } else if (type == "index" && name.starts_with("sqlite_autoindex_") && is_null(entry.at(3))) {
    } else {
      const bool virtual_table =
          type == "table" && starts_with_ignoring_case(text_or_empty(entry.at(3)), "CREATE VIRTUAL");
      return "holds an unexpected " + (virtual_table ? std::string("virtual table") : type) + ' ' + name;
    }
  }
  for (std::string_view table : kTables) {
    if (std::ranges::find(tables, table) == tables.end()) return "lacks the table " + std::string(table);
    if (connection.execute("PRAGMA table_xinfo(" + std::string(table) + ")").fetch_all() != expected_columns()) {
      return "has other columns in the table " + std::string(table);
    }
  }
  return std::nullopt;
}

// Why the pages of an opened translation file do not hold together, after SQLite's quick check.
std::optional<std::string> damage(db::Connection& connection) {
  const std::optional<Row> verdict = connection.execute("PRAGMA quick_check(1)").fetch_one();
  const std::string text = verdict ? text_or_empty(verdict->at(0)) : std::string();
  if (text == "ok") return std::nullopt;
  // The check lists what it found on lines of their own.
  std::string reason = "is damaged: " + text;
  std::ranges::replace(reason, '\n', ' ');
  return reason;
}

// Opens the address translation file at `path` (program folder), existing only and never through
// a link, for a file from outside: anyone could have planted it, and a peer could have altered
// its encrypted copy. Its schema and pages are checked before anything reads a row.
//
// The checks of the path look at it before SQLite opens the file. A link that takes the file's
// place in between is still refused, since SQLite's own open(2) carries O_NOFOLLOW (its journal's
// too); a hard link to the node database would pass, but the schema check rules it out: it reads
// the connection itself, whatever file SQLite opened, and the node database, with its nine
// tables, never passes it. "trans" itself swapped for a link in between would lead the open
// elsewhere, to a file that must pass the same check. Only the node's own user, who may write
// "trans" and the program folder, can make either swap.
TranslationFile open_translation_file(std::string_view path) {
  const std::filesystem::path file = in_program_folder(path);
  if (const auto problem = translation_file_problem(file)) return {std::nullopt, described(path, *problem)};
  std::optional<db::Connection> connection = db::open_existing_file(file, db::FileOrigin::outside);
  if (!connection) return {std::nullopt, described(path, "cannot be opened"), true};
  std::optional<std::string> problem;
  try {
    problem = schema_problem(*connection);
    if (!problem) problem = damage(*connection);
  } catch (const DatabaseError& error) {
    problem = std::string("cannot be read: ") + error.what();
  }
  if (problem) return {std::nullopt, described(path, *problem)};
  return {std::move(connection), {}};
}

AddressMap rows_as_map(const std::vector<Row>& rows) {
  AddressMap map;
  for (const Row& row : rows) map.set(text_or_empty(row.at(0)), {text_or_empty(row.at(1)), text_or_empty(row.at(2))});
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

// Creates the file at `file` owner-only, unless something (a file, a link) already stands there.
// Any failure is left to the open that follows to report.
void create_exclusively(const std::filesystem::path& file) {
  const internal::FileDescriptor created(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
  const bool translation = type == 0 || type == 2;
  const bool substitution = type == 0 || type == 1;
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
