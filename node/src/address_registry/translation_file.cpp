#include "address_registry/translation_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "internal/columns.hpp"
#include "internal/file_descriptor.hpp"
#include "internal/text.hpp"
#include "velquorra/address_registry.hpp"
#include "velquorra/error.hpp"
#include "velquorra/locator.hpp"
#include "velquorra/value.hpp"

namespace velquorra::address_registry {
namespace {

namespace db = velquorra::database_connection;
using internal::columns::read_row;
using internal::columns::text_or_empty;

// The largest translation file the node reads. One holds a row per holder of an item, a few
// hundred rows of a little over a kilobyte at most; a file far larger than that is no file the
// node wrote, and reading it whole would take memory the node must keep.
constexpr std::uintmax_t kMaxTranslationFileBytes = std::uintmax_t{16} << 20;
constexpr std::string_view kTooLarge = "is larger than 16777216 bytes";
static_assert(kMaxTranslationFileBytes == 16'777'216, "kTooLarge names the maximum");

// The size of the database in `connection` as its pages say, which is what SQLite reads of it.
std::int64_t database_bytes(db::Connection& connection) {
  const auto number = [&](std::string_view pragma) -> std::int64_t {
    std::optional<Row> row = connection.execute("PRAGMA " + std::string(pragma)).fetch_one();
    if (!row) return 0;
    const Value value = std::get<0>(read_row<Value>(std::move(*row), {pragma}));
    const auto* integer = std::get_if<std::int64_t>(&value);
    return integer != nullptr ? *integer : 0;
  };
  return number("page_count") * number("page_size");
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
bool is_plain_table(std::string_view sql) { return starts_with_ignoring_case(sql, "CREATE TABLE "); }

// SQLite's own entries beside the tables: sqlite_sequence exactly as SQLite creates it, and the
// automatic indexes, which have no statement.
bool is_sqlite_bookkeeping(const std::string& type, const std::string& name, const Value& sql) {
  if (type == "table")
    return name == "sqlite_sequence" && text_or_empty(sql) == "CREATE TABLE sqlite_sequence(name,seq)";
  return type == "index" && name.starts_with("sqlite_autoindex_") && is_null(sql);
}

// Why the schema of an opened translation file is not exactly the one create_tr_sub_database_file()
// writes: the two tables with their columns, SQLite's own sqlite_sequence and automatic indexes,
// and nothing else (no view, trigger, virtual table or further table or index).
std::optional<std::string> schema_problem(db::Connection& connection) {
  std::vector<std::string> tables;
  for (const Row& entry : connection.execute("SELECT type, name, sql FROM sqlite_master ORDER BY rowid").fetch_all()) {
    const auto [type, name, sql] = read_row<std::string, std::string, Value>(entry, {"type", "name", "sql"});
    const std::string sql_text = text_or_empty(sql);
    const bool ours = std::ranges::find(kTables, name) != kTables.end();
    if (type == "table" && ours && is_plain_table(sql_text)) {
      tables.push_back(name);
    } else if (!is_sqlite_bookkeeping(type, name, sql)) {
      const bool virtual_table = type == "table" && starts_with_ignoring_case(sql_text, "CREATE VIRTUAL");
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
  const std::string text = verdict ? std::get<0>(read_row<std::string>(*verdict, {"quick_check"})) : std::string();
  if (text == "ok") return std::nullopt;
  // The check lists what it found on lines of their own.
  std::string reason = "is damaged: " + text;
  std::ranges::replace(reason, '\n', ' ');
  return reason;
}

}  // namespace

std::filesystem::path in_program_folder(std::string_view path) {
  return std::filesystem::path(locator::module_path()) / std::filesystem::path(path);
}

// A symbolic link would lead anywhere, the node database included. When nothing stands at `file`,
// the open reports that.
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

std::optional<std::string_view> translation_file_problem(const std::filesystem::path& file) {
  std::error_code program_folder_error;
  std::error_code folder_error;
  const std::filesystem::path program_folder = std::filesystem::canonical(locator::module_path(), program_folder_error);
  // Resolving the folder through its links shows where the file really is: a link at "trans"
  // itself, or on the way, leads elsewhere.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(file.parent_path(), folder_error);
  const std::filesystem::path name = file.filename();
  if (program_folder_error || folder_error || folder != program_folder / get_translation_folder() || name.empty() ||
      name == "." || name == "..") {
    return "is not in the folder trans";
  }
  if (const auto problem = file_problem(file)) return problem;
  // Checked before the file is opened, so that no page of it is read.
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(file, size_error);
  if (!size_error && size > kMaxTranslationFileBytes) return kTooLarge;
  return std::nullopt;
}

std::string described(std::string_view path, std::string_view why) {
  return "address translation file " + internal::escape_for_console(path) + ' ' + internal::escape_for_console(why);
}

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
    // A larger file put in its place after the check above.
    if (database_bytes(*connection) > static_cast<std::int64_t>(kMaxTranslationFileBytes)) problem = kTooLarge;
    if (!problem) problem = schema_problem(*connection);
    if (!problem) problem = damage(*connection);
  } catch (const DatabaseError& error) {
    problem = std::string("cannot be read: ") + error.what();
  }
  if (problem) return {std::nullopt, described(path, *problem)};
  return {std::move(connection), {}};
}

void create_exclusively(const std::filesystem::path& file) {
  const internal::FileDescriptor created(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace velquorra::address_registry
