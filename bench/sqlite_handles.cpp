/*
 * Turns SQLite's status codes into exceptions and its raw pointers into owning handles. A caller
 * opens a connection, prepares a statement on it, binds parameters and then steps, reading columns
 * between steps. Failures go through one helper that takes its message from the connection, so it
 * must run before another call there replaces that message.
 */
#include "sqlite_handles.hpp"

#include <stdexcept>
#include <string>

namespace velquorra::bench {
namespace {

[[noreturn]] void fail(sqlite3* connection, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(connection));
}

}  // namespace

SqliteConnection open_database(const std::filesystem::path& path, bool writable) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE, a missing file is an error instead of a new empty database.
  const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  const int status = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite hands out a connection even when opening fails, to carry the message; it is closed
  // either way.
  SqliteConnection connection(raw);
  if (status != SQLITE_OK) fail(connection.get(), "cannot open " + path.string());
  return connection;
}

SqliteStatement prepare(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    fail(connection, "cannot prepare " + std::string(sql));
  }
  return SqliteStatement(raw);
}

void execute(sqlite3* connection, std::string_view sql) {
  // sqlite3_exec takes no length, so the view is copied to gain a terminating null.
  if (sqlite3_exec(connection, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(connection, "cannot run " + std::string(sql));
  }
}

void bind_parameter(sqlite3_stmt* statement, int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK) fail(sqlite3_db_handle(statement), "cannot bind");
}

void bind_parameter(sqlite3_stmt* statement, int index, std::string_view text) {
  if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(sqlite3_db_handle(statement), "cannot bind");
  }
}

bool step_row(sqlite3_stmt* statement) {
  const int status = sqlite3_step(statement);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  fail(sqlite3_db_handle(statement), "cannot step " + std::string(sqlite3_sql(statement)));
}

void run_and_reset(sqlite3_stmt* statement) {
  while (step_row(statement)) {
  }
  // SQLite refuses new bindings until the reset; the old ones survive it.
  sqlite3_reset(statement);
}

std::string_view column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  // The byte count is asked for after the text call, which may convert the value: integer 46001
  // becomes 5 bytes.
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

}  // namespace velquorra::bench
