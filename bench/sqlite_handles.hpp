// SQLite's C API as the benchmarks use it directly: owning handles for connections and prepared
// statements, and the few calls around them that stop with an exception instead of a status code.
// The floors of the bookkeeping benchmarks and the builder of the node folders go through these,
// never through the library, so that what they measure or write is SQLite's own work.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace velquorra::bench {

struct CloseConnection {
  void operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

using SqliteConnection = std::unique_ptr<sqlite3, CloseConnection>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A new connection to the existing database file at `path`, read-only unless `writable`.
// Throws std::runtime_error when SQLite cannot open it.
[[nodiscard]] SqliteConnection open_database(const std::filesystem::path& path, bool writable = false);

// `sql` (one statement) prepared on `connection`. Throws std::runtime_error with SQLite's message.
[[nodiscard]] SqliteStatement prepare(sqlite3* connection, std::string_view sql);

// Runs `sql` (one or more statements without parameters or result rows we care about).
void execute(sqlite3* connection, std::string_view sql);

// Binds a value to parameter `index` (1-based); the text is copied by SQLite.
void bind_parameter(sqlite3_stmt* statement, int index, std::int64_t value);
void bind_parameter(sqlite3_stmt* statement, int index, std::string_view text);

// Steps to the next row: true on a row, false when the statement is done. Throws on an error.
[[nodiscard]] bool step_row(sqlite3_stmt* statement);

// Runs a prepared change statement to its end and resets it for the next bindings.
void run_and_reset(sqlite3_stmt* statement);

// The text of column `column` of the current row as a view into SQLite's buffer, valid until the
// statement steps again; empty for NULL.
[[nodiscard]] std::string_view column_text(sqlite3_stmt* statement, int column);

}  // namespace velquorra::bench
