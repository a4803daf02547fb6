#include "velquorra/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "internal/file_descriptor.hpp"
#include "velquorra/error.hpp"

namespace velquorra::files {
namespace {

namespace fs = std::filesystem;

using internal::FileDescriptor;
using internal::throw_file_error;

std::string read_all(const FileDescriptor& file, const fs::path& path) {
  std::string content;
  char buffer[65536];
  while (const std::size_t count = internal::read_some(file.get(), buffer, path)) content.append(buffer, count);
  return content;
}

// A name in the folder of `path` that no file has yet, for a temporary file beside it.
fs::path temporary_name(const fs::path& path) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix.push_back(kDigits[random() % 16]);
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + suffix);
}

void sync_folder(const fs::path& folder) {
  FileDescriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the rename itself has happened.
  if (directory.is_open()) static_cast<void>(::fsync(directory.get()));
}

// Renames `from` to `to` unless `to` exists (then false with errno EEXIST). Where the file system
// cannot rename without replacing, a hard link and an unlink do the same.
bool rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    static_cast<void>(::unlink(to.c_str()));
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

std::string read_whole(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw_file_error("cannot open", path);
  return read_all(file, path);
}

std::optional<std::string> read_text_if_exists(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_file_error("cannot open", path);
  }
  return read_all(file, path);
}

ReplacementFile::ReplacementFile(fs::path target, mode_t mode) : target_(std::move(target)) {
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temporary_ = temporary_name(target_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0 && (errno != EEXIST || attempt == 16)) throw_file_error("cannot create", target_);
  }
}

ReplacementFile::~ReplacementFile() {
  // Nothing can be reported from here, and nothing depends on these succeeding.
  if (fd_ >= 0) static_cast<void>(::close(fd_));
  if (!keep_temporary_) static_cast<void>(::unlink(temporary_.c_str()));
}

void ReplacementFile::write(std::span<const char> content) {
  internal::write_all(fd_, content, target_);
  written_ += content.size();
  start_write_back();
}

void ReplacementFile::start_write_back() {
  constexpr std::uint64_t kWindow = std::uint64_t{8} << 20;
  while (written_ - write_back_started_ >= kWindow) {
    const auto start = static_cast<off64_t>(write_back_started_);
    // Best effort: where the file system cannot, finish() still flushes everything.
    static_cast<void>(::sync_file_range(fd_, start, kWindow, SYNC_FILE_RANGE_WRITE));
    // Waiting for the window before keeps dirty pages bounded without stalling the one in flight.
    if (write_back_started_ >= kWindow) {
      static_cast<void>(
          ::sync_file_range(fd_, start - static_cast<off64_t>(kWindow), kWindow,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
    }
    write_back_started_ += kWindow;
  }
}

void ReplacementFile::write(std::span<const std::uint8_t> content) {
  write(std::span(reinterpret_cast<const char*>(content.data()), content.size()));
}

void ReplacementFile::finish() {
  if (::fsync(fd_) != 0) throw_file_error("cannot flush", target_);
  if (::close(std::exchange(fd_, -1)) != 0) throw_file_error("cannot close", target_);
}

void ReplacementFile::commit(IfRenameFails if_rename_fails) {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    if (if_rename_fails == IfRenameFails::kRemove) throw_file_error("cannot replace", target_);
    keep_temporary_ = true;
    throw_file_error("cannot replace " + target_.string() + " by its new content, which stays in", temporary_);
  }
  keep_temporary_ = true;  // renamed: nothing of that name to remove
  sync_folder(target_.parent_path());
}

void write_atomically(const fs::path& path, std::span<const char> content, mode_t mode) {
  ReplacementFile replacement(path, mode);
  replacement.write(content);
  replacement.finish();
  replacement.commit();
}

fs::path move_aside(const fs::path& path) {
  for (int number = 0;; ++number) {
    fs::path aside = path;
    aside += number == 0 ? std::string(".old") : ".old." + std::to_string(number);
    if (rename_without_replacing(path, aside)) return aside;
    if (errno != EEXIST) throw_file_error("cannot move aside", path);
  }
}

}  // namespace velquorra::files
