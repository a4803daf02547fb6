#include "velquorra/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "internal/file_descriptor.hpp"
#include "internal/text.hpp"
#include "velquorra/error.hpp"
#include "velquorra/secret.hpp"

namespace velquorra::files {
namespace {

namespace fs = std::filesystem;

using internal::FileDescriptor;
using internal::throw_file_error;

std::string read_all(const FileDescriptor& file, const fs::path& path) {
  std::string content;
  std::array<char, 65536> buffer{};
  while (const std::size_t count = internal::read_some(file.get(), buffer, path)) content.append(buffer.data(), count);
  return content;
}

constexpr std::string_view kHexDigits = "0123456789abcdef";
// How often a new temporary name is tried when the one drawn is taken.
constexpr int kTemporaryNameAttempts = 16;

// ".<name>.tmp-": the start of the names of temporary files that stand in for `path`.
std::string temporary_prefix(const fs::path& path) { return "." + path.filename().string() + ".tmp-"; }

// `prefix` and random hex digits: a name nobody can guess.
std::string unpredictable_name(std::string_view prefix) {
  std::random_device random;
  std::string name(prefix);
  for (std::size_t i = 0; i < TemporaryFile::kTemporarySuffixLength; ++i) {
    name.push_back(kHexDigits[random() % kHexDigits.size()]);
  }
  return name;
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + TemporaryFile::kTemporarySuffixLength) return false;
  name.remove_prefix(prefix.size());
  return name.find_first_not_of(kHexDigits) == std::string_view::npos;
}

// The folder that holds `path` ("." for a bare name).
fs::path folder_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

[[noreturn]] void refuse(RefusedFileError::Reason reason, const fs::path& path, std::uintmax_t max_size) {
  if (reason == RefusedFileError::Reason::kNotRegularFile) {
    throw RefusedFileError(reason, internal::escape_for_console(path.string()) + " is not a regular file");
  }
  throw RefusedFileError(
      reason, internal::escape_for_console(path.string()) + " is larger than " + std::to_string(max_size) + " bytes");
}

// Gives `content` room for `size` bytes, keeping what it holds, and wipes the block it leaves.
void grow_wiping(std::string& content, std::size_t size) {
  std::string larger(size, '\0');
  std::memcpy(larger.data(), content.data(), content.size());
  detail::cleanse(content.data(), content.size());
  content.swap(larger);
}

// Reads on until the end of the file into `content`, but never more than one byte past
// `max_size`: the file may have grown since it was found `expected_size` bytes long. The bytes go
// straight into `content`, with no buffer between and no block outgrown unwiped, so that a caller
// that wipes the text leaves no copy of it: key files are read here.
void read_at_most(const FileDescriptor& file, const fs::path& path, std::uintmax_t expected_size,
                  std::uintmax_t max_size, std::string& content) {
  // One byte more than expected, so that the end of the file is seen without growing.
  content.assign(static_cast<std::size_t>(expected_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > max_size) {
        detail::cleanse(content.data(), content.size());
        refuse(RefusedFileError::Reason::kTooLarge, path, max_size);
      }
      grow_wiping(content,
                  static_cast<std::size_t>(std::min<std::uintmax_t>(2 * std::uintmax_t{filled}, max_size + 1)));
    }
    const std::size_t count = internal::read_some(file.get(), std::span(content).subspan(filled), path);
    if (count == 0) break;
    filled += count;
  }
  content.resize(filled);
}

// True while the open file `fd` still has a name in its folder.
bool has_name(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

// Removes the temporary file at `path` when it is a regular file whose lock nobody holds.
void remove_if_abandoned(const fs::path& path) {
  const std::optional<FileDescriptor> file = internal::lock_if_abandoned(path);
  if (!file) return;
  // The name must still be that file's: its builder may have published it in the meantime.
  struct stat opened {};
  struct stat named {};
  if (::fstat(file->get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return;
  }
  // Best effort: a file that stays is tried again by the next creation.
  static_cast<void>(::unlink(path.c_str()));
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

// Until the folder of `target` is on disk, a crash may bring back the previous file or none.
void flush_folder_after_rename(const fs::path& target) {
  if (!internal::flush_folder(folder_of(target))) {
    // throw_file_error escapes what it is given as the path.
    throw_file_error("cannot flush the folder of", target.string() + ", which has its new content already");
  }
}

}  // namespace

std::string read_whole(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw_file_error("cannot open", path);
  return read_all(file, path);
}

std::optional<std::string> read_small_file_if_exists(const fs::path& path, std::uintmax_t max_size) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; no controlling terminal
  // is taken from a terminal device either.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open()) {
    if (errno == ENOENT) return std::nullopt;
    // A socket, or a device without a driver, cannot be opened at all.
    if (errno == ENXIO || errno == ENODEV) refuse(RefusedFileError::Reason::kNotRegularFile, path, max_size);
    throw_file_error("cannot open", path);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw_file_error("cannot inspect", path);
  if (!S_ISREG(info.st_mode)) refuse(RefusedFileError::Reason::kNotRegularFile, path, max_size);
  if (static_cast<std::uintmax_t>(info.st_size) > max_size) refuse(RefusedFileError::Reason::kTooLarge, path, max_size);
  // Built in place and returned as it is: a moved short string would leave its text behind.
  std::optional<std::string> content(std::in_place);
  read_at_most(file, path, static_cast<std::uintmax_t>(info.st_size), max_size, *content);
  return content;
}

TemporaryFile::TemporaryFile(const fs::path& folder, std::string_view prefix, mode_t mode) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    path_ = folder / unpredictable_name(prefix);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) {
      if (errno == EEXIST) continue;
      return;
    }
    if (!internal::lock_exclusively(fd_)) {
      const int error = errno;
      static_cast<void>(::unlink(path_.c_str()));
      static_cast<void>(::close(std::exchange(fd_, -1)));
      throw_file_error("cannot lock", path_, error);
    }
    // Between its creation and the lock, a cleaner may have taken the file for an abandoned one:
    // then it has no name any more, and another is drawn.
    if (has_name(fd_)) return;
    static_cast<void>(::close(std::exchange(fd_, -1)));
  }
  errno = EEXIST;
}

TemporaryFile::~TemporaryFile() {
  if (fd_ < 0) return;
  // Removed while still locked, so no cleaner ever sees it unlocked. Nothing can be reported here.
  if (!keep_) static_cast<void>(::unlink(path_.c_str()));
  static_cast<void>(::close(fd_));
}

void TemporaryFile::write(std::span<const char> content, const fs::path& named) {
  internal::write_all(fd_, content, named);
}

void TemporaryFile::flush(const fs::path& named) {
  if (::fsync(fd_) != 0) throw_file_error("cannot flush", named);
}

bool TemporaryFile::replace(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return false;
  keep_ = true;  // renamed: nothing of the temporary name to remove
  flush_folder_after_rename(target);
  return true;
}

bool TemporaryFile::publish(const fs::path& target) {
  if (!rename_without_replacing(path_, target)) return false;
  keep_ = true;  // renamed: nothing of the temporary name to remove
  flush_folder_after_rename(target);
  return true;
}

ReplacementFile::ReplacementFile(fs::path target, mode_t mode)
    : target_(std::move(target)), file_(target_.parent_path(), temporary_prefix(target_), mode) {
  if (!file_.is_open()) throw_file_error("cannot create", target_);
}

ReplacementFile::~ReplacementFile() = default;

void ReplacementFile::write(std::span<const char> content) { file_.write(content, target_); }

void ReplacementFile::write(std::span<const std::uint8_t> content) {
  write(std::span(reinterpret_cast<const char*>(content.data()), content.size()));
}

void ReplacementFile::finish() { file_.flush(target_); }

void ReplacementFile::commit(IfRenameFails if_rename_fails) {
  if (file_.replace(target_)) return;
  if (if_rename_fails == IfRenameFails::kRemove) throw_file_error("cannot replace", target_);
  file_.keep();
  throw_file_error(
      "cannot replace " + internal::escape_for_console(target_.string()) + " by its new content, which stays in",
      file_.path());
}

LockedNewFile::LockedNewFile(fs::path target, mode_t mode)
    : target_(std::move(target)), file_(target_.parent_path(), temporary_prefix(target_), mode) {}

LockedNewFile::~LockedNewFile() = default;

void LockedNewFile::flush() { file_.flush(target_); }

bool LockedNewFile::publish() {
  if (file_.publish(target_)) return true;
  if (errno == EEXIST) return false;
  throw_file_error("cannot create", target_);
}

namespace {

// The files of `target`'s folder that have the name of one of its temporary files.
std::vector<fs::path> temporary_candidates(const fs::path& target) {
  const std::string prefix = temporary_prefix(target);
  // Best effort: a folder that cannot be listed leaves its files for a later creation.
  std::error_code error;
  std::vector<fs::path> candidates;
  for (fs::directory_iterator entry(folder_of(target), error), end; !error && entry != end; entry.increment(error)) {
    if (is_temporary_name(entry->path().filename().string(), prefix)) candidates.push_back(entry->path());
  }
  return candidates;
}

}  // namespace

void remove_abandoned_temporaries(const fs::path& target) {
  for (const fs::path& candidate : temporary_candidates(target)) remove_if_abandoned(candidate);
}

std::vector<fs::path> abandoned_temporaries(const fs::path& target) {
  std::vector<fs::path> abandoned;
  for (const fs::path& candidate : temporary_candidates(target)) {
    // The lock taken to tell is released at once.
    if (internal::lock_if_abandoned(candidate)) abandoned.push_back(candidate);
  }
  return abandoned;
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
