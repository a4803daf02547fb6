/// @file
/// File operations that must not lose or expose what a file held.
///
/// Shared with the rest of the process: the working directory, against which relative paths resolve.
/// The library is meant for one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velquorra/error.hpp"
#include "velquorra/export.hpp"

/// File operations that must not lose or expose what a file held.
namespace velquorra::files {

/// @name Modes of files the node writes
/// A file that holds a private key is readable and writable by its owner only; anything else may
/// be read by all (the umask still applies).
/// @{

/// The mode of a file that holds a private key: readable and writable by its owner only.
inline constexpr mode_t kOwnerOnlyMode = 0600;
/// The mode of any other file the node writes: readable by all.
inline constexpr mode_t kReadableByAllMode = 0644;

/// @}

/// The whole file.
///
/// Throws FileError, with the system's reason and the path, when it cannot be read.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string read_whole(const std::filesystem::path& path);

/// The largest key file: key files are read whole, and none is larger than this.
///
/// A 4096-bit private key is under 5 KiB as hex text. A larger file holds no key, whatever else it
/// holds.
inline constexpr std::uintmax_t kMaxKeyFileSize = std::uintmax_t{64} << 10;

/// A file that read_small_file_if_exists() refused without reading a byte of it; what() names the
/// file and the reason.
class VELQUORRA_NODE_EXPORT RefusedFileError : public FileError {
 public:
  /// Why the file was refused.
  enum class Reason {
    kNotRegularFile,  ///< A FIFO, a device, a socket or a folder.
    kTooLarge,        ///< More bytes than the caller allows.
  };
  /// The error for `reason`, with `message` as its what().
  RefusedFileError(Reason reason, const std::string& message) : FileError(message), reason_(reason) {}
  /// Why the file was refused.
  [[nodiscard]] Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

/// The whole content of the regular file at `path` when it holds at most `max_size` bytes, or
/// nothing when no file stands there.
///
/// The file is opened without blocking, so a FIFO without a writer cannot hold the caller, and
/// anything but a regular file, or a larger one, throws RefusedFileError before any byte is read.
/// Throws FileError when it cannot be opened or read.
///
/// The bytes are read straight into the returned string, and a block it outgrows is wiped: a
/// caller that wipes the content it was handed (a key file's) leaves no copy of it behind.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::string> read_small_file_if_exists(
    const std::filesystem::path& path, std::uintmax_t max_size);

/// A new file written under a temporary name, in the folder where it is to take its final name,
/// and seen by others only once it is complete: the one shape of every file the node writes beside
/// its final name.
///
/// The file is created with its final mode from its first byte, never through a symbolic link nor
/// over an existing file, under a name nobody can guess: a prefix and kTemporarySuffixLength
/// random hex digits. It stays locked (flock) while this object lives, so that a cleaner tells it
/// from one whose writer died (remove_abandoned_temporaries()). Its content is flushed on request,
/// its folder after every rename into place; a failed flush is an error. Dropped before it was
/// renamed, it is removed, still locked, unless keep() asked otherwise.
class VELQUORRA_NODE_EXPORT TemporaryFile {
 public:
  /// The number of random hex digits that end the name.
  static constexpr std::size_t kTemporarySuffixLength = 12;

  /// Creates and locks the file `<folder>/<prefix><random hex digits>` with `mode` ("" is the
  /// working directory).
  ///
  /// When it cannot be created (the folder is missing or read-only), is_open() is false, errno
  /// says why and path() names the file last tried. Throws FileError when it cannot be locked.
  TemporaryFile(const std::filesystem::path& folder, std::string_view prefix, mode_t mode);
  TemporaryFile(const TemporaryFile&) = delete;             ///< Not copyable.
  TemporaryFile& operator=(const TemporaryFile&) = delete;  ///< Not copyable.
  /// Removes the file unless it was renamed or kept, and releases the lock.
  ~TemporaryFile();

  /// True when the file was created.
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  /// The open file, for writers that need its descriptor.
  /// @pre is_open().
  [[nodiscard]] int fd() const { return fd_; }
  /// The file's temporary name.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  /// Appends `content`.
  ///
  /// Throws FileError naming `named`, the file the caller's errors speak of.
  /// @pre is_open().
  void write(std::span<const char> content, const std::filesystem::path& named);
  /// Flushes the file's content to disk, whoever wrote it.
  ///
  /// Throws FileError naming `named`.
  /// @pre is_open().
  void flush(const std::filesystem::path& named);
  /// Renames the file over `target`, replacing what has that name, and flushes the folder of
  /// `target`. False, with errno set, when the rename fails: nothing changed and the file stays
  /// under its temporary name.
  ///
  /// Throws FileError when the file took the name but the folder could not be flushed.
  /// @pre is_open(), and flush() after the last write.
  [[nodiscard]] bool replace(const std::filesystem::path& target);
  /// Renames the file to `target` only when nothing (no file, link or folder) has that name, and
  /// flushes the folder of `target`. False, with errno set (EEXIST when the name is taken), when
  /// the rename fails.
  ///
  /// Throws FileError when the file took the name but the folder could not be flushed.
  /// @pre is_open(), and flush() after the last write.
  [[nodiscard]] bool publish(const std::filesystem::path& target);
  /// Leaves the file under its temporary name when this object goes: for content that something
  /// already committed refers to.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

/// A new version of `target`, written piece by piece into a TemporaryFile beside it that takes
/// the target's place only on commit().
///
/// The temporary file is created with `mode` from its first byte. Until commit() readers see the
/// previous file; a replacement dropped without commit() removes its temporary file. Errors
/// (FileError) name the target, the file the caller knows.
class VELQUORRA_NODE_EXPORT ReplacementFile {
 public:
  /// Creates the temporary file beside `target`, with `mode`.
  ///
  /// Throws FileError when it cannot be created.
  ReplacementFile(std::filesystem::path target, mode_t mode);
  ReplacementFile(const ReplacementFile&) = delete;             ///< Not copyable.
  ReplacementFile& operator=(const ReplacementFile&) = delete;  ///< Not copyable.
  /// Closes the temporary file and, unless commit() renamed it or kept it, removes it.
  ~ReplacementFile();

  /// Appends `content` to the temporary file.
  ///
  /// Throws FileError when it cannot be written.
  void write(std::span<const char> content);
  /// Appends `content` to the temporary file, as write(std::span<const char>) does.
  void write(std::span<const std::uint8_t> content);
  /// Flushes the content to disk. The temporary file stays open, and locked, until the object
  /// goes.
  ///
  /// Throws FileError on failure.
  /// @pre Not finished yet.
  void finish();
  /// What a failed rename in commit() does with the temporary file.
  enum class IfRenameFails {
    kRemove,  ///< Nothing changes.
    kKeep,    ///< The content stays in the temporary file, which the error names: for content that
              ///< something already committed elsewhere refers to.
  };
  /// Renames the temporary file over the target and flushes the folder.
  ///
  /// Throws FileError on failure, and then, when the rename failed, does with the temporary file
  /// what `if_rename_fails` says. When only the flush of the folder failed, the new content has
  /// taken the target's name and the error says so.
  /// @pre finish() ran.
  void commit(IfRenameFails if_rename_fails = IfRenameFails::kRemove);

  /// The file this replaces.
  [[nodiscard]] const std::filesystem::path& target() const { return target_; }

 private:
  std::filesystem::path target_;
  TemporaryFile file_;
};

/// A new file built whole under a temporary name beside `target`, which takes the target's name
/// only on publish() and only when nothing has that name by then: it never replaces a file that
/// appeared meanwhile.
///
/// A TemporaryFile: created with `mode` from its first byte, never through a symbolic link, and
/// locked (flock) while this object lives, so that remove_abandoned_temporaries() tells it from
/// one whose builder died. Dropped unpublished, it removes its temporary file. Meant for files
/// that others must see complete or not at all.
class VELQUORRA_NODE_EXPORT LockedNewFile {
 public:
  /// Creates and locks the temporary file.
  ///
  /// When it cannot be created (the folder is missing or read-only), is_open() is false, path()
  /// names the file that was tried and nothing is removed. Throws FileError when it cannot be
  /// locked.
  LockedNewFile(std::filesystem::path target, mode_t mode);
  LockedNewFile(const LockedNewFile&) = delete;             ///< Not copyable.
  LockedNewFile& operator=(const LockedNewFile&) = delete;  ///< Not copyable.
  /// Removes the temporary file unless it was published, and releases the lock.
  ~LockedNewFile();

  /// True when the temporary file was created.
  [[nodiscard]] bool is_open() const { return file_.is_open(); }
  /// The temporary file, for the writer that builds it by path.
  [[nodiscard]] const std::filesystem::path& path() const { return file_.path(); }
  /// Flushes everything written to the temporary file, by any writer, to disk.
  ///
  /// Throws FileError.
  /// @pre is_open().
  void flush();
  /// Gives the temporary file the target's name and flushes the folder; false, changing nothing,
  /// when a file (or a link, or a folder) has that name already.
  ///
  /// Throws FileError on any other failure, also when only the flush of the folder failed (the
  /// file has the target's name then, and the error says so).
  /// @pre is_open(), and flush() after the last write.
  [[nodiscard]] bool publish();

 private:
  std::filesystem::path target_;
  TemporaryFile file_;
};

/// Removes the temporary files that writers of `target` (ReplacementFile, LockedNewFile,
/// write_atomically()) left behind when they ended before renaming them, killed for instance: those
/// whose lock nobody holds.
///
/// A temporary file that a live writer holds locked is left alone, and so is anything that is no
/// regular file.
VELQUORRA_NODE_EXPORT void remove_abandoned_temporaries(const std::filesystem::path& target);

/// The temporary files that remove_abandoned_temporaries() would remove now, in the order the folder
/// lists them; nothing is removed. A folder that cannot be listed gives none.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<std::filesystem::path> abandoned_temporaries(
    const std::filesystem::path& target);

/// Replaces (or creates) `path` so that a reader sees either the old or the new content, never a
/// part of it.
///
/// The content goes to a ReplacementFile beside it, created with `mode` from its first byte, which
/// is flushed to disk and renamed over `path`, and the folder is flushed. Throws FileError on
/// failure, leaving `path` as it was unless only the flush of the folder failed.
VELQUORRA_NODE_EXPORT void write_atomically(const std::filesystem::path& path, std::span<const char> content,
                                            mode_t mode);

/// Renames `path` to the first free name of "<path>.old", "<path>.old.1", "<path>.old.2", ... in
/// the same folder, never replacing a file, and returns the new path.
///
/// Throws FileError on failure.
VELQUORRA_NODE_EXPORT std::filesystem::path move_aside(const std::filesystem::path& path);

}  // namespace velquorra::files
