// The gzip-compressed GNU tar archive that carries a folder as one item.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/file_descriptor.hpp"
#include "velquorra/detail/handle.hpp"

struct archive;

namespace velquorra::detail {
template <>
void Free<archive>::operator()(archive* handle) const noexcept;
}  // namespace velquorra::detail

namespace velquorra::insert_data {

class FolderArchive {
 public:
  // Creates (or truncates) the archive at `path`: GNU tar format, gzip level 9.
  explicit FolderArchive(const std::string& path);

  // Adds the file at `path` as the member `member_name`: a regular file with its content, a
  // symbolic link as a link (never followed), a device or FIFO as such; mode, owner and
  // modification time as the file system reports them. Sockets, and the archive itself, are
  // left out. Throws FileError when the file cannot be read or changes size meanwhile.
  void add(const std::string& path, std::string_view member_name);

  // Completes the archive on disk. Throws FileError on failure.
  void close();

 private:
  [[noreturn]] void fail(std::string_view what, archive* source) const;
  void copy_content(int fd, const std::string& path, std::uint64_t length);

  std::string path_;
  internal::FileDescriptor file_;
  struct stat identity_ {};  // the archive file, so that a walk meeting it leaves it out
  detail::Handle<archive> writer_;
  detail::Handle<archive> disk_;  // reads entries' metadata and owner names
};

}  // namespace velquorra::insert_data
