/// @file
/// File operations that must not lose or expose what a file held.
///
/// Shared with the rest of the process: the working directory, against which relative paths resolve.
/// The library is meant for one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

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
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::string> read_small_file_if_exists(
    const std::filesystem::path& path, std::uintmax_t max_size);

/// A new version of `target`, written piece by piece into a temporary file beside it that takes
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
  /// Flushes the content to disk and closes the temporary file.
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
  /// Throws FileError on failure, and then does with the temporary file what `if_rename_fails`
  /// says.
  /// @pre finish() ran.
  void commit(IfRenameFails if_rename_fails = IfRenameFails::kRemove);

  /// The file this replaces.
  [[nodiscard]] const std::filesystem::path& target() const { return target_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool keep_temporary_ = false;
};

/// A new file built whole under a temporary name beside `target`, which takes the target's name
/// only on publish() and only when nothing has that name by then: it never replaces a file that
/// appeared meanwhile.
///
/// The temporary file is created with `mode` from its first byte, never through a symbolic link,
/// and stays locked (flock) while this object lives, so that remove_abandoned_temporaries() tells
/// it from one whose builder died. Dropped unpublished, it removes its temporary file. Meant for
/// files that others must see complete or not at all.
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
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  /// The temporary file, for the writer that builds it by path.
  [[nodiscard]] const std::filesystem::path& path() const { return temporary_; }
  /// Flushes everything written to the temporary file, by any writer, to disk.
  ///
  /// Throws FileError.
  /// @pre is_open().
  void flush();
  /// Gives the temporary file the target's name and flushes the folder; false, changing nothing,
  /// when a file (or a link, or a folder) has that name already.
  ///
  /// Throws FileError on any other failure.
  /// @pre is_open(), and flush() after the last write.
  [[nodiscard]] bool publish();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool published_ = false;
};

/// Removes the temporary files that builders of `target` (LockedNewFile) left behind when they
/// ended without publishing, killed for instance: those whose lock nobody holds.
///
/// A temporary file that a live builder holds locked is left alone, and so is anything that is no
/// regular file.
VELQUORRA_NODE_EXPORT void remove_abandoned_temporaries(const std::filesystem::path& target);

/// Replaces (or creates) `path` so that a reader sees either the old or the new content, never a
/// part of it.
///
/// The content goes to a new file beside it, created with `mode` from its first byte, which is
/// flushed to disk and renamed over `path`. Throws FileError on failure, leaving `path` as it was.
VELQUORRA_NODE_EXPORT void write_atomically(const std::filesystem::path& path, std::span<const char> content,
                                            mode_t mode);

/// Renames `path` to the first free name of "<path>.old", "<path>.old.1", "<path>.old.2", ... in
/// the same folder, never replacing a file, and returns the new path.
///
/// Throws FileError on failure.
VELQUORRA_NODE_EXPORT std::filesystem::path move_aside(const std::filesystem::path& path);

}  // namespace velquorra::files
