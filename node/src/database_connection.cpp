#include "velquorra/database_connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <utility>

#include "database_connection/opening.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/error.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::detail {
template <>
void Free<sqlite3>::operator()(sqlite3* db) const noexcept {
  static_cast<void>(sqlite3_close_v2(db));
}
template <>
void Free<sqlite3_stmt>::operator()(sqlite3_stmt* statement) const noexcept {
  static_cast<void>(sqlite3_finalize(statement));
}
}  // namespace velquorra::detail

namespace velquorra::database_connection {
namespace {

constexpr std::string_view kDatabaseFileName = "ostrelle.db";

std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

// Skips whitespace, ";" separators and SQL comments at the start of `sql`.
std::string_view skip_blank(std::string_view sql) {
  for (;;) {
    while (!sql.empty() && (std::isspace(static_cast<unsigned char>(sql.front())) != 0 || sql.front() == ';')) {
      sql.remove_prefix(1);
    }
    if (sql.starts_with("--")) {
      const auto end = sql.find('\n');
      sql.remove_prefix(end == std::string_view::npos ? sql.size() : end + 1);
    } else if (sql.starts_with("/*")) {
      const auto end = sql.find("*/", 2);
      sql.remove_prefix(end == std::string_view::npos ? sql.size() : end + 2);
    } else {
      return sql;
    }
  }
}

bool starts_with_keyword(std::string_view sql, std::string_view keyword) {
  if (sql.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(sql[i])) != keyword[i]) return false;
  }
  return sql.size() == keyword.size() ||
         !(std::isalnum(static_cast<unsigned char>(sql[keyword.size()])) != 0 || sql[keyword.size()] == '_');
}

// True for a statement that changes data and so opens a transaction; schema statements do not.
bool changes_data(sqlite3_stmt* statement) {
  if (sqlite3_stmt_readonly(statement) != 0) return false;
  const std::string_view sql = skip_blank(sqlite3_sql(statement));
  static constexpr std::array<std::string_view, 5> kDataKeywords = {"INSERT", "UPDATE", "DELETE", "REPLACE", "WITH"};
  return std::ranges::any_of(kDataKeywords,
                             [sql](std::string_view keyword) { return starts_with_keyword(sql, keyword); });
}

void bind(sqlite3_stmt* statement, int index, const Value& value) {
  const int rc = std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return sqlite3_bind_null(statement, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(statement, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(statement, index, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (v.empty()) {
          return sqlite3_bind_zeroblob(statement, index, 0);  // a null pointer would bind NULL
        } else {
          return sqlite3_bind_blob64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT);
        }
      },
      value);
  if (rc != SQLITE_OK) throw DatabaseError(error_text(sqlite3_db_handle(statement)));
}

void bind_all(sqlite3_stmt* statement, const Params& params) {
  const int expected = sqlite3_bind_parameter_count(statement);
  if (static_cast<std::size_t>(expected) != params.size()) {
    throw DatabaseError("Incorrect number of bindings supplied. The current statement uses " +
                        std::to_string(expected) + ", and there are " + std::to_string(params.size()) + " supplied.");
  }
  for (int i = 0; i < expected; ++i) bind(statement, i + 1, params[static_cast<std::size_t>(i)]);
}

Value column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      return Bytes(data, data + sqlite3_column_bytes(statement, column));
    }
    default:
      return std::monostate{};
  }
}

// Writes the column's value into `value`; a text into a text that `value` holds reuses its storage.
void assign_column_value(sqlite3_stmt* statement, int column, Value& value) {
  auto* held_text = std::get_if<std::string>(&value);
  if (held_text == nullptr || sqlite3_column_type(statement, column) != SQLITE_TEXT) {
    value = column_value(statement, column);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  held_text->assign(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

Statement::Statement(sqlite3_stmt* statement) : statement_(statement) {}

bool Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  if (rc != SQLITE_DONE) throw DatabaseError(error_text(sqlite3_db_handle(statement_.get())));
  return false;
}

std::optional<Row> Statement::fetch_one() {
  // No column is numbered -1, so every value goes into the row.
  std::optional<SecretText> no_secret;
  return fetch_one(-1, no_secret);
}

std::optional<Row> Statement::fetch_one(int secret_column, std::optional<SecretText>& secret) {
  if (!std::exchange(row_pending_, false) && (done_ || !step())) return std::nullopt;
  const int columns = sqlite3_column_count(statement_.get());
  Row row;
  row.reserve(static_cast<std::size_t>(columns));
  for (int column = 0; column < columns; ++column) {
    if (column != secret_column) {
      row.push_back(column_value(statement_.get(), column));
      continue;
    }
    row.emplace_back(std::monostate{});
    secret.reset();
    if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) continue;
    // The text first, then its length: asking for the text may convert the value in place.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
    secret.emplace(text != nullptr ? std::string_view(text, length) : std::string_view());
  }
  return row;
}

bool Statement::fetch_into(Row& row) {
  if (!std::exchange(row_pending_, false) && (done_ || !step())) return false;
  const auto columns = static_cast<std::size_t>(sqlite3_column_count(statement_.get()));
  row.resize(columns);
  for (std::size_t column = 0; column < columns; ++column) {
    assign_column_value(statement_.get(), static_cast<int>(column), row[column]);
  }
  return true;
}

std::vector<Row> Statement::fetch_all() {
  std::vector<Row> rows;
  while (std::optional<Row> row = fetch_one()) rows.push_back(std::move(*row));
  return rows;
}

Connection::Connection(sqlite3* db) : db_(db) {}

Statement Connection::execute(std::string_view query, const Params& params) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), query.data(), static_cast<int>(query.size()), &raw, &tail);
  Statement statement(raw);
  if (rc != SQLITE_OK) throw DatabaseError(error_text(db_.get()));
  if (raw == nullptr) throw DatabaseError("no SQL statement to execute");
  if (!skip_blank(std::string_view(tail, static_cast<std::size_t>(query.data() + query.size() - tail))).empty()) {
    throw DatabaseError("You can only execute one statement at a time.");
  }
  bind_all(raw, params);
  begin_if_needed(raw);
  statement.row_pending_ = statement.step();
  return statement;
}

void Connection::run(std::string_view query, const Params& params) {
  // Its first step has run the statement; finalizing it ends what is left.
  static_cast<void>(execute(query, params));
}

void Connection::run_control(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw DatabaseError(error_text(db_.get()));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

void Connection::begin_if_needed(sqlite3_stmt* statement) {
  if (!in_transaction() && changes_data(statement)) run_control("BEGIN");
}

void Connection::commit() {
  if (in_transaction()) run_control("COMMIT");
}

Transaction::Transaction(Connection& connection, Kind kind) : connection_(connection) {
  connection_.run_control(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // SQLite may have rolled back by itself already (after some errors); then there is nothing left.
  if (!committed_ && connection_.in_transaction()) {
    static_cast<void>(sqlite3_exec(connection_.db_.get(), "ROLLBACK", nullptr, nullptr, nullptr));
  }
}

void Transaction::commit() {
  connection_.commit();
  committed_ = true;
}

std::string get_database_file_path() {
  return (std::filesystem::path(locator::module_path()) / kDatabaseFileName).string();
}

bool database_exists() {
  std::error_code error;
  return std::filesystem::is_regular_file(get_database_file_path(), error);
}

std::optional<Connection> get_connection(bool checkifexisting, const std::optional<std::string>& database_file_path) {
  std::filesystem::path path;
  if (!database_file_path) {
    if (checkifexisting && !database_exists()) {
      console::out() << "The database does not exist. Try using generate_database\n" << std::flush;
      throw ProcessExit{-2};
    }
    path = get_database_file_path();
  } else {
    path = std::filesystem::path(locator::module_path()) / *database_file_path;
  }
  detail::Handle<sqlite3> db =
      !database_file_path || is_node_database(path) ? open_node_database(path) : open_other_file(path);
  if (!db) return std::nullopt;
  return Connection(db.release());
}

std::optional<Connection> open_existing_file(const std::filesystem::path& path, FileOrigin origin) {
  detail::Handle<sqlite3> db =
      open_with_flags(with_resolved_folder(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, origin);
  if (!db) return std::nullopt;
  return Connection(db.release());
}

std::optional<Connection> open_read_only(const std::filesystem::path& path, FileOrigin origin) {
  detail::Handle<sqlite3> db =
      open_with_flags(with_resolved_folder(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, origin);
  if (!db) return std::nullopt;
  return Connection(db.release());
}

Connection connect_node_database() {
  std::optional<Connection> connection = get_connection();
  if (!connection)
    throw DatabaseError("cannot open the node database " + internal::escape_for_console(get_database_file_path()));
  return std::move(*connection);
}

Cursor execute(std::string_view query, const Params& extra_data) {
  Connection connection = connect_node_database();
  Statement statement = connection.execute(query, extra_data);
  return Cursor(std::move(connection), std::move(statement));
}

void update(std::string_view query, const Params& extra_data) {
  Connection connection = connect_node_database();
  connection.run(query, extra_data);
  connection.commit();
}

void insert(std::string_view query, const Params& extra_data) { update(query, extra_data); }

std::optional<Value> query_one(Connection& connection, std::string_view query, const Params& params) {
  std::optional<Row> row = connection.execute(query, params).fetch_one();
  if (!row || row->size() != 1 || is_null(row->front())) return std::nullopt;
  return std::move(row->front());
}

std::optional<Value> query_one(std::string_view query, const Params& extra_data) {
  Connection connection = connect_node_database();
  return query_one(connection, query, extra_data);
}

std::vector<Row> query_all(std::string_view query, const Params& extra_data) {
  Connection connection = connect_node_database();
  return connection.execute(query, extra_data).fetch_all();
}

}  // namespace velquorra::database_connection
