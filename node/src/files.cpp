#include "velquorra/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "velquorra/error.hpp"

namespace velquorra::files {
namespace {

namespace fs = std::filesystem;

// Owns a file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, so that a failing close is reported.
  [[nodiscard]] bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

[[noreturn]] void throw_file_error(std::string_view what, const fs::path& path, int error = errno) {
  throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

std::string read_all(const FileDescriptor& file, const fs::path& path) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot read", path);
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

void write_all(const FileDescriptor& file, std::span<const char> content, const fs::path& path) {
  while (!content.empty()) {
    const ssize_t count = ::write(file.get(), content.data(), content.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write", path);
    }
    content = content.subspan(static_cast<std::size_t>(count));
  }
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
  if (directory.get() >= 0) ::fsync(directory.get());  // best effort: the rename itself has happened
}

// Renames `from` to `to` unless `to` exists (then false with errno EEXIST). Where the file system
// cannot rename without replacing, a hard link and an unlink do the same.
bool rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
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

void write_atomically(const fs::path& path, std::span<const char> content, mode_t mode) {
  // Errors name `path`, the file the caller knows, not the temporary file beside it.
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = temporary_name(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || attempt == 16)) throw_file_error("cannot create", path);
  }
  FileDescriptor file(fd);
  try {
    write_all(file, content, path);
    if (::fsync(file.get()) != 0) throw_file_error("cannot flush", path);
    if (!file.close()) throw_file_error("cannot close", path);
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw_file_error("cannot replace", path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  sync_folder(path.parent_path());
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
