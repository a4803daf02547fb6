// The settings that make a SQLite connection safe to hold whatever its file holds: every connection
// is defensive, and one to a file from outside is bounded in time and memory as well. All of it is
// set on the connection itself: nothing here changes the rest of the process.
#pragma once

struct sqlite3;

namespace velquorra::database_connection {

// Makes `db` defensive, whoever wrote its file: the schema is not trusted, it cannot be written to
// by hand, and no extension can be loaded. False when SQLite refuses a setting.
[[nodiscard]] bool make_defensive(sqlite3* db);

// Bounds `db`, a connection to a file from outside, in time (a step budget) and memory (limits, no
// memory map), and keeps views and triggers of the file from running. False when a setting fails.
[[nodiscard]] bool bound_outside_file(sqlite3* db);

}  // namespace velquorra::database_connection
