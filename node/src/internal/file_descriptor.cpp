#include "internal/file_descriptor.hpp"

#include <unistd.h>

#include <cstring>
#include <string>

#include "velquorra/error.hpp"

namespace velquorra::internal {

bool FileDescriptor::close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

void FileDescriptor::reset() noexcept {
  // Dropped without close(): a failure has nobody to be reported to.
  if (fd_ >= 0) static_cast<void>(::close(std::exchange(fd_, -1)));
}

void throw_file_error(std::string_view what, const std::filesystem::path& path, int error) {
  throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(error));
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
    content = content.subspan(static_cast<std::size_t>(count));
  }
}

}  // namespace velquorra::internal
