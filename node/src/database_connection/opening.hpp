// Opening connections: the node database, other SQLite files by path, existing files as they
// stand. Every connection is made defensive (hardening.hpp) and waits up to 5 seconds for another
// connection's lock. Each open that fails prints SQLite's error and gives a null handle.
#pragma once

#include <filesystem>

#include "velquorra/database_connection.hpp"
#include "velquorra/detail/handle.hpp"

struct sqlite3;

namespace velquorra::database_connection {

// True when `path` names the node database, however it is spelled.
[[nodiscard]] bool is_node_database(const std::filesystem::path& path);

// `path` with its folder spelled without symbolic links (only the file's own name may not be one).
[[nodiscard]] std::filesystem::path with_resolved_folder(const std::filesystem::path& path);

// Opens the SQLite file at `path` with `flags` (sqlite3_open_v2's), as far as `origin` allows.
[[nodiscard]] detail::Handle<sqlite3> open_with_flags(const std::filesystem::path& path, int flags,
                                                      FileOrigin origin = FileOrigin::node);

// Opens the node database at `path`, creating it owner-only when absent, never through a link
// except one at the path that leads to an existing database.
[[nodiscard]] detail::Handle<sqlite3> open_node_database(const std::filesystem::path& path);

// Opens any other file at `path`, creating it owner-only when absent, never through a link.
[[nodiscard]] detail::Handle<sqlite3> open_other_file(const std::filesystem::path& path);

}  // namespace velquorra::database_connection
