/// @file
/// Files and folders turned into owned data items: their content encrypted into the item's data
/// file "data/local/<name>.aes" under the program folder and the item recorded in `data_owned`.
///
/// Paths given by the caller are resolved against the working directory. An item keeps one key for
/// its whole life; every version reserves its counter values in the item's row (`next_safe_iv`)
/// before it is encrypted, so no two versions share keystream, even when two processes insert the
/// item at once. A new version waits in "data/local/.pending/" until its row is committed and then
/// takes the data file's place; commit and rename happen under a lock of the data folder, so the
/// last version committed is the one on disk. A failure before the commit leaves the previous file
/// and row as they were. Killed at any instant, an insertion is finished or undone by the next
/// insertion of the item or by recover_owned_data(); in the moment between the commit and the
/// rename, a reader sees the new row beside the previous file.
///
/// Shared with the rest of the process: the program folder (the data files and the node database),
/// the working directory (the caller's paths; cwd changes it for the whole process) and the console
/// sink. The library is meant for one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "velquorra/export.hpp"

/// Files and folders turned into encrypted owned data items, and their recovery after a crash.
namespace velquorra::insert_data {

/// Inserts the file `file` in the folder `filefolder` as the item `name`, or writes a new version
/// of it when an item of that name exists.
///
/// An absolute `file` stands alone; backslashes count as slashes. Prints the four header lines
/// first. Returns false, after an "#Error" line, when `name` is not a plain file name, when
/// nothing exists at the path, or when the item's row went away meanwhile. An interrupted
/// insertion of the item is recovered first, as recover_owned_data() does. A new item whose name
/// another process takes meanwhile gets this content as its next version. `rsa_pub_key` and
/// `address_translation_file` are recorded for a new item only. A missing node database ends the
/// process (ProcessExit{-2}); other failures throw Error.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool insert_our_data(std::string_view name, std::string_view filefolder,
                                                         std::string_view file,
                                                         const std::optional<std::string>& rsa_pub_key = std::nullopt,
                                                         std::int64_t address_translation_file = 0);

/// Finishes or undoes every insertion that a crash interrupted: a version whose row was committed
/// takes its data file's place, any other is removed.
///
/// Prints one "#Warning" line per item that it repaired and nothing otherwise. Versions still
/// being written by a live insertion are left alone. A host program calls it when it starts; setup
/// does on every run. Does nothing without a node database or without pending versions. Throws
/// Error when a file cannot be renamed or removed.
VELQUORRA_NODE_EXPORT void recover_owned_data();

/// The pending versions that recover_owned_data() would finish or undo now: those in
/// "data/local/.pending/" of the program folder that no live insertion holds, in the order the
/// folder lists them. Creates nothing and changes nothing; no pending folder gives none. Throws
/// Error when the folder cannot be listed.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<std::filesystem::path> abandoned_pending_versions();

/// insert_our_data() for an item owned by this node: its public key is the node's own (none when the
/// node has no key pair yet).
///
/// The result is not passed on.
VELQUORRA_NODE_EXPORT void insert_file(std::string_view data_name, std::string_view folder, std::string_view file_name,
                                       std::int64_t address_translation_file = 0);

/// Packs every file under `folder_to_add` whose path (as the walk forms it) contains a match of
/// `regex` into an archive and inserts it as an item owned by this node, under the original file
/// name "<data_name>.tar.gz".
///
/// The archive is GNU tar, gzip level 9. It is made while it is encrypted and never exists as a
/// file: nothing at "<data_name>.tar.gz" in `base_folder` is created, written or removed. The walk,
/// and the archive's member names, are relative to `base_folder`; symbolic links are stored as
/// links and never followed. Unless `silent`, prints "Insert folder:" and an "# ADD:" or "# SKIP:"
/// line per file met, then the lines of insert_our_data(). Throws Error for an invalid `regex` and
/// when archiving fails, also when a chosen file changes type or length between the walk and its
/// archiving; the working directory is then restored and nothing is inserted.
VELQUORRA_NODE_EXPORT void insert_folder(std::string_view data_name, std::string_view base_folder,
                                         std::string_view folder_to_add, std::string_view regex, bool silent = false);

/// Writes the content of the current version of the owned item `data_name` to `out`: its data
/// file decrypted with the key and nonce of its row.
///
/// The row is read, and the data file opened, under the data folder's lock, after an interrupted
/// insertion of the item has been recovered (as insert_our_data() does), so row and file are of one
/// version even while another process inserts the item. The file is decrypted piece by piece, in
/// memory that does not grow with its size; its plaintext goes to `out` and nowhere else, written,
/// while the call runs, from a thread of its own (a piece behind the decryption). Throws
/// Error when `data_name` is not a plain file name, when no owned item has that name ("no owned
/// item named ...") and when its stored key or nonce cannot be read; FileError, naming the item,
/// when its data file is missing, shorter than its 8-byte prefix or unreadable, when the data
/// folder is not private to the user (insertion refuses it too) and when `out` fails. A failure
/// may come after part of the content was written. A missing node database ends the process
/// (ProcessExit{-2}).
VELQUORRA_NODE_EXPORT void extract_owned_data(std::string_view data_name, std::ostream& out);

/// The same, written to a new file at `destination` (resolved against the working directory).
///
/// The content goes to a temporary file beside `destination`, readable and writable by its owner
/// only from its first byte, which is flushed to disk and then takes the name `destination` only
/// when nothing has that name: an existing file (or link, or folder) there is refused with
/// FileError and left as it was. On any failure no file is left behind.
VELQUORRA_NODE_EXPORT void extract_owned_data(std::string_view data_name, const std::filesystem::path& destination);

/// True when a row of `data_owned` has exactly the name `data_name`.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool data_exists(std::string_view data_name);

/// Why insertion refuses `data_name` as an item name ("item name contains a slash: a/b", the name
/// escaped for the console), or nothing when it accepts it: one plain file-name component (not
/// empty, not "." or "..", without "/", "\" or NUL) without control characters.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::string> item_name_problem(std::string_view data_name);

/// `x` without one trailing line break: `"\r\n"` whole, else a single `"\n"` or `"\r"`.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string chomp(std::string_view x);

/// A scoped change of the working directory.
///
/// Entering changes to `path` (Error when it cannot, and then nothing changes); leaving the scope,
/// also by an exception, returns to the directory of before, even when that one has been renamed
/// meanwhile.
class VELQUORRA_NODE_EXPORT cwd {
 public:
  /// Changes the working directory to `path`; Error when it cannot, and then nothing changes.
  explicit cwd(const std::filesystem::path& path);
  cwd(const cwd&) = delete;             ///< Not copyable.
  cwd& operator=(const cwd&) = delete;  ///< Not copyable.
  /// Returns to the directory of before.
  ~cwd();

 private:
  int previous_;  // an open descriptor of the directory to return to
};

}  // namespace velquorra::insert_data
