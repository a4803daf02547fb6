// Where connections come from: the node database and other SQLite files, opened defensively and
// never created or reached through a symbolic link where that could lead elsewhere.
#include "database_connection/opening.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <ostream>
#include <string>

#include "database_connection/hardening.hpp"
#include "internal/file_descriptor.hpp"
#include "velquorra/console.hpp"

namespace velquorra::database_connection {
namespace {

constexpr int kBusyTimeoutMilliseconds = 5000;

std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

// Creates the file readable and writable by its owner only before SQLite opens it: SQLite would
// create it with the default permissions, and the node database holds the node's private key.
// Nothing is created through a symbolic link: O_EXCL fails on any link, dangling or not.
void create_owner_only(const std::filesystem::path& path) {
  // Any failure (the file exists, the folder is not writable) is left to SQLite's open to report.
  const internal::FileDescriptor created(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool is_symbolic_link(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

}  // namespace

// True when `path` names the node database, however it is spelled.
bool is_node_database(const std::filesystem::path& path) {
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return false;
  const auto node_database = std::filesystem::weakly_canonical(get_database_file_path(), error);
  return !error && resolved == node_database;
}

// `path` with its folder spelled without symbolic links: SQLite's NOFOLLOW refuses a link anywhere
// in the path, and the program folder may well lie below one. Only the file's own name must not be
// a link. A folder that cannot be resolved is left as it is, for the open to report.
std::filesystem::path with_resolved_folder(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(path.parent_path(), error);
  return error ? path : folder / path.filename();
}

// Opens the SQLite file at `path` with `flags` as far as `origin` allows; a null handle, with
// SQLite's error printed, when it cannot be opened.
detail::Handle<sqlite3> open_with_flags(const std::filesystem::path& path, int flags, FileOrigin origin) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  detail::Handle<sqlite3> db(raw);
  if (rc != SQLITE_OK) {
    console::out() << (raw != nullptr ? error_text(raw) : sqlite3_errstr(rc)) << '\n' << std::flush;
    return nullptr;
  }
  if (!make_defensive(raw) || (origin == FileOrigin::outside && !bound_outside_file(raw))) {
    console::out() << error_text(raw) << '\n' << std::flush;
    return nullptr;
  }
  // Neither can fail on an open connection.
  static_cast<void>(sqlite3_extended_result_codes(raw, 1));
  static_cast<void>(sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds));
  return db;
}

// Opens the node database (however `path` spells it) without ever letting SQLite create it, so
// that it exists only as create_owner_only() made it. A symbolic link at the path that leads to
// a database is opened; nothing at the path is ever created through one.
detail::Handle<sqlite3> open_node_database(const std::filesystem::path& path) {
  create_owner_only(path);
  if (is_symbolic_link(path)) return open_with_flags(path, SQLITE_OPEN_READWRITE);
  // No link now, and the flag keeps one from taking its place before SQLite opens it.
  return open_with_flags(with_resolved_folder(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
}

// Opens any other file at `path`, creating it first as create_owner_only() does; never through a
// symbolic link, so a link planted at the path can neither lead elsewhere nor create its target.
detail::Handle<sqlite3> open_other_file(const std::filesystem::path& path) {
  create_owner_only(path);
  return open_with_flags(with_resolved_folder(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
}

}  // namespace velquorra::database_connection
