// New versions of data files waiting for their rows, and the folder lock that keeps a committed
// row and its data file in step across processes.
//
// A new version is written to "data/local/.pending/" under a name of fixed length that states its
// item (a digest of the name), its key (a digest of it) and the nonce its keystream starts at. Its
// row is committed, then the file is renamed over "data/local/<name>.aes", both under the folder
// lock, so no other process commits or renames in between: the last version committed is the one
// on disk. After a crash the row decides: a pending file whose key and nonce are the row's was
// committed and belongs in place, any other was not and goes. The insertion that writes a pending
// file holds a lock on it while it lives, so recovery never touches one still being written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/file_descriptor.hpp"
#include "internal/write_back.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/files.hpp"

namespace velquorra::insert_data {

// What a pending file's name states about its version.
struct PendingTag {
  std::string item;  // digest of the item's name, hex
  std::string key;   // digest of the item's key, hex
  encryption::Nonce iv = 0;

  friend bool operator==(const PendingTag&, const PendingTag&) = default;
};

// Digest of an item name as pending file names state it.
[[nodiscard]] std::string item_digest(std::string_view name);
// The tag of the version of `name` under `key` whose keystream starts at `iv`.
[[nodiscard]] PendingTag pending_tag(std::string_view name, std::span<const std::uint8_t> key, encryption::Nonce iv);
// The tag a pending file's name states, or nothing for a name that is not one of ours.
[[nodiscard]] std::optional<PendingTag> parse_pending_name(std::string_view file_name);

class DataFolder;

// "data/local" under the program folder, and its ".pending" folder.
[[nodiscard]] std::filesystem::path local_data_folder();
[[nodiscard]] std::filesystem::path pending_folder();

// The folder lock held: the proof that callers of commit-and-rename steps hold it.
class FolderLock {
 public:
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  friend class DataFolder;

  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// "data/local" under the program folder with its ".pending" folder. Those missing, and "data",
// are created owner-only, and the folder each was made in is flushed.
class DataFolder {
 public:
  // Throws FileError when a folder cannot be created or flushed.
  DataFolder();

  [[nodiscard]] const std::filesystem::path& local() const { return local_; }
  [[nodiscard]] const std::filesystem::path& pending() const { return pending_; }
  // "data/local/<name>.aes".
  [[nodiscard]] std::filesystem::path data_file(std::string_view name) const;
  // Throws FileError (ENAMETOOLONG) when "<name>.aes" is longer than the file system allows.
  void check_name_fits(std::string_view name) const;

  // Waits for the folder lock, which every process takes to commit a version and put it in place.
  // One object per process at a time: the lock is not recursive.
  [[nodiscard]] FolderLock lock() const;
  // Flush the entries of the pending folder and of the data folder; throw FileError on failure.
  void sync_pending() const;
  void sync_local() const;

 private:
  std::filesystem::path local_;
  std::filesystem::path pending_;
  internal::FileDescriptor pending_fd_;
};

// One new version of an item's data file: a TemporaryFile in the pending folder, locked for as
// long as the object lives. Dropped before it was put in place, it removes its file.
class PendingVersion {
 public:
  // REQUIRES: `lock` is `folder`'s, held while the file is created and locked.
  PendingVersion(const DataFolder& folder, const FolderLock& lock, const PendingTag& tag);
  PendingVersion(const PendingVersion&) = delete;
  PendingVersion& operator=(const PendingVersion&) = delete;
  ~PendingVersion() = default;

  void write(std::span<const std::uint8_t> bytes);
  // Flushes the file and its folder entry to disk, so the version outlives a crash once its row
  // is committed. Throws FileError when a flush fails; the version is then dropped unrecorded.
  void finish();
  // Renames the file over the item's data file and flushes the folder. Should the rename fail, the
  // file stays for recovery to put in place, and the FileError names it; should only the flush
  // fail, the version is in place and the FileError says so.
  // REQUIRES: finish() ran; the version's row is committed while `lock` was held.
  void put_in_place(const FolderLock& lock, std::string_view name);

 private:
  const DataFolder& folder_;
  files::TemporaryFile file_;
  internal::WriteBack write_back_;
};

}  // namespace velquorra::insert_data
