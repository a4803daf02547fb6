#include "internal/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "internal/text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::internal {

// The member becomes -1 before the result is known, so the destructor cannot close a number that
// may since have been reused, even after a failure.
bool FileDescriptor::close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

void FileDescriptor::reset() noexcept {
  // Dropped without close(): a failure has nobody to be reported to.
  if (fd_ >= 0) static_cast<void>(::close(std::exchange(fd_, -1)));
}

std::string file_error_text(std::string_view what, const std::filesystem::path& path, int error) {
  // The generic category's message is strerror's text, read without strerror's shared buffer.
  return std::string(what) + " " + escape_for_console(path.string()) + ": " + std::generic_category().message(error);
}

void throw_file_error(std::string_view what, const std::filesystem::path& path, int error) {
  throw FileError(file_error_text(what, path, error));
}

std::size_t read_some(int fd, std::span<char> buffer, const std::filesystem::path& path) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw_file_error("cannot read", path);
  }
}

std::size_t read_full(int fd, std::span<char> buffer, const std::filesystem::path& path) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t count = read_some(fd, buffer.subspan(filled), path);
    // A short read is not the end: a 10-byte buffer may fill as 4 then 6. Zero is.
    if (count == 0) break;
    filled += count;
  }
  return filled;
}

void write_all(int fd, std::span<const char> content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t count = ::write(fd, content.data(), content.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write", path);
    }
    // Drops what was accepted, so the next write starts at the first unwritten byte.
    content = content.subspan(static_cast<std::size_t>(count));
  }
}

bool lock_exclusively(int fd) noexcept {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::optional<FileDescriptor> lock_if_abandoned(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  // Checks the opened descriptor, not the path, which could be replaced in between.
  if (!file.is_open() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;  // its writer is still at work
  // The lock travels with the returned descriptor and is released when that closes.
  return file;
}

bool flush_folder(const std::filesystem::path& folder) noexcept {
  FileDescriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) return false;
  const bool flushed = ::fsync(directory.get()) == 0;
  const int error = errno;  // the fsync's, which closing must not overwrite
  static_cast<void>(directory.close());
  errno = error;
  return flushed;
}

void sync_folder(const std::filesystem::path& folder) {
  if (!flush_folder(folder)) throw_file_error("cannot flush", folder.empty() ? std::filesystem::path(".") : folder);
}

bool create_owner_only_folder(const std::filesystem::path& folder) {
  // The mode is given to mkdir, so the folder is never open to others, not even for an instant;
  // the umask can only take more away.
  if (::mkdir(folder.c_str(), S_IRWXU) == 0) return true;
  const int error = errno;
  struct stat status {};
  if (error == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return false;
  throw_file_error("cannot create the folder", folder, error == EEXIST ? ENOTDIR : error);
}

std::string exposure_to_others(const struct stat& info) {
  if (info.st_uid != ::geteuid()) return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "can be written by other users (mode " + octal_mode(info.st_mode) + ")";
  return {};
}

std::string octal_mode(mode_t mode) {
  std::string digits(4, '0');
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, mode >>= 3) {
    *digit = static_cast<char>('0' + (mode & 07));
  }
  return digits;
}

std::string exposure_of_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) throw_file_error("cannot examine", folder);
  return exposure_to_others(info);
}

}  // namespace velquorra::internal
