#include "database_connection/hardening.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velquorra::database_connection {
namespace {

// Steps a statement of a file from outside may take. Reading a translation file takes about ten
// per row, so this is far beyond any file the node writes and still ends a runaway query quickly.
constexpr int kOutsideStepBudget = 10'000'000;

// The limits of a connection to a file from outside. Every statement the node runs on such a file
// is small and plain; what a hostile file may add (long values, deep or compound expressions,
// attached databases, big programs) is cut off here instead of growing without bound.
constexpr std::array<std::pair<int, int>, 12> kOutsideLimits = {{
    {SQLITE_LIMIT_LENGTH, 1'000'000},
    {SQLITE_LIMIT_SQL_LENGTH, 100'000},
    {SQLITE_LIMIT_COLUMN, 100},
    {SQLITE_LIMIT_EXPR_DEPTH, 10},
    {SQLITE_LIMIT_COMPOUND_SELECT, 3},
    {SQLITE_LIMIT_VDBE_OP, 25'000},
    {SQLITE_LIMIT_FUNCTION_ARG, 8},
    {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50},
    {SQLITE_LIMIT_VARIABLE_NUMBER, 10},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 10},
    {SQLITE_LIMIT_WORKER_THREADS, 0},
}};

// SQLite calls it every kOutsideStepBudget steps of a statement; the first call ends it.
int interrupt_statement(void* /*unused*/) { return 1; }

}  // namespace

// A view or a trigger of an untrusted schema may only call functions without side effects.
bool make_defensive(sqlite3* db) {
  const std::array<std::pair<int, int>, 3> settings = {{
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
  }};
  return std::ranges::all_of(settings, [db](const std::pair<int, int>& setting) {
    return sqlite3_db_config(db, setting.first, setting.second, nullptr) == SQLITE_OK;
  });
}

bool bound_outside_file(sqlite3* db) {
  for (const auto& [limit, value] : kOutsideLimits) static_cast<void>(sqlite3_limit(db, limit, value));
  sqlite3_progress_handler(db, kOutsideStepBudget, interrupt_statement, nullptr);
  const std::array<std::pair<int, int>, 4> settings = {{
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
      {SQLITE_DBCONFIG_DQS_DDL, 0},
      {SQLITE_DBCONFIG_DQS_DML, 0},
  }};
  for (const auto& [setting, value] : settings) {
    if (sqlite3_db_config(db, setting, value, nullptr) != SQLITE_OK) return false;
  }
  sqlite3_int64 no_memory_map = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &no_memory_map) != SQLITE_OK) return false;
  // Cell sizes are checked as pages are read, so a corrupted page is an error instead of an
  // overread.
  return sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace velquorra::database_connection
