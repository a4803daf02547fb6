// An owned POSIX file descriptor, the read/write loops around it, and the locks and flushes that
// files written by one process and cleaned up by another rely on.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velquorra::internal {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }
  // Closes now, so that a failing close is reported: false with errno set.
  [[nodiscard]] bool close() noexcept;

 private:
  void reset() noexcept;
  int fd_;
};

// "<what> <path>: <system reason for error>", the path escaped for the console.
[[nodiscard]] std::string file_error_text(std::string_view what, const std::filesystem::path& path, int error);

// Throws FileError with file_error_text().
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path, int error = errno);

// Reads up to `buffer.size()` bytes, retrying on EINTR; 0 only at the end of the file. Throws
// FileError naming `path` on failure.
[[nodiscard]] std::size_t read_some(int fd, std::span<char> buffer, const std::filesystem::path& path);

// Fills `buffer` unless the file ends first; returns the number of bytes read.
[[nodiscard]] std::size_t read_full(int fd, std::span<char> buffer, const std::filesystem::path& path);

// Writes all of `content`, retrying on EINTR and short writes. Throws FileError naming `path`.
void write_all(int fd, std::span<const char> content, const std::filesystem::path& path);

// Waits for the exclusive flock of `fd`, retrying on EINTR; false, with errno set, when it
// cannot be had.
[[nodiscard]] bool lock_exclusively(int fd) noexcept;

// The regular file at `path` (never through a symbolic link), opened without blocking and locked,
// when no one holds its flock: the process that wrote it has ended. Nothing otherwise.
[[nodiscard]] std::optional<FileDescriptor> lock_if_abandoned(const std::filesystem::path& path);

// Flushes the entries of `folder` ("" is the working directory) to disk: the names created,
// renamed or removed in it outlive a crash only then. False, with errno set, when it cannot.
[[nodiscard]] bool flush_folder(const std::filesystem::path& folder) noexcept;

// The same, throwing FileError "cannot flush <folder>: <reason>" when it cannot.
void sync_folder(const std::filesystem::path& folder);

// Creates `folder` readable, writable and searchable by its owner only (0700), whatever the
// umask; false when a folder (or a link to one) stands there already, which keeps its mode.
// Throws FileError "cannot create the folder <folder>: <reason>" when it cannot be created, with
// ENOTDIR when something other than a folder has its name.
[[nodiscard]] bool create_owner_only_folder(const std::filesystem::path& folder);

// Why another user could change what `info` describes, as ssh's StrictModes sees it: "belongs to
// another user (uid <n>)" or "can be written by other users (mode <octal>)"; empty when the user
// owns it and neither group nor others may write it. Nothing is ever chmod-ed on this ground: what
// another user could have touched is refused, not adopted.
[[nodiscard]] std::string exposure_to_others(const struct stat& info);

// The permission bits of `mode` as four octal digits, as chmod takes them ("0644").
[[nodiscard]] std::string octal_mode(mode_t mode);

// exposure_to_others() of the folder that stands at `folder` (following links). Throws FileError
// "cannot examine <folder>: <reason>" when it cannot be examined.
[[nodiscard]] std::string exposure_of_folder(const std::filesystem::path& folder);

}  // namespace velquorra::internal
