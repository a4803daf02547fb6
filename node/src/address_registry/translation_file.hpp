// Admission of address translation files. A translation file comes from outside: anyone could have
// planted it, and a peer could have altered its encrypted copy. So it is opened only where it may
// stand (directly in the folder "trans" of the program folder, a regular file, never a link and
// never the node database), and its schema and pages are checked before anything reads a row.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velquorra/database_connection.hpp"

namespace velquorra::address_registry {

// `path` as a connection opens it: joined to the program folder (an absolute path stays as it is).
[[nodiscard]] std::filesystem::path in_program_folder(std::string_view path);

// Why the SQLite file at `file` must not be opened by the node: a symbolic link, something that is
// no regular file, or the node database under another name. Nothing when nothing stands there.
[[nodiscard]] std::optional<std::string_view> file_problem(const std::filesystem::path& file);

// Why `file` may not be an address translation file: it must stand directly in a real folder
// "trans" of the program folder, be acceptable to file_problem() and hold at most 16 MiB.
[[nodiscard]] std::optional<std::string_view> translation_file_problem(const std::filesystem::path& file);

// "address translation file <path> <why>", escaped for the console: the path may come from the
// node program, and the reason may quote names and messages out of the file itself.
[[nodiscard]] std::string described(std::string_view path, std::string_view why);

// An address translation file opened for reading or rewriting, or why it was not.
struct TranslationFile {
  std::optional<database_connection::Connection> connection;
  // When there is no connection: "address translation file <path> <why>".
  std::string problem;
  // When there is no connection: SQLite has already printed why it could not open the file.
  bool reported = false;
};

// Opens the address translation file at `path` (program folder), existing only, never through a
// link, bounded as a file from outside; refused when its pages add up to more than 16 MiB or unless its schema is
// exactly the one create_tr_sub_database_file() writes and its pages hold together.
[[nodiscard]] TranslationFile open_translation_file(std::string_view path);

// Creates the file at `file` owner-only, unless something (a file, a link) already stands there.
// Any failure is left to the open that follows to report.
void create_exclusively(const std::filesystem::path& file);

}  // namespace velquorra::address_registry
