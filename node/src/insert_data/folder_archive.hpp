// The gzip-compressed GNU tar archive that carries a folder as one item. It is never written to a
// file of its own: its bytes go straight to their encryption, so no plaintext copy of the folder
// exists anywhere, and nothing at "<name>.tar.gz" in the base folder is created, written or removed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/int128.hpp"
#include "velquorra/detail/handle.hpp"

struct archive;

namespace velquorra::detail {
template <>
void Free<archive>::operator()(archive* handle) const noexcept;
}  // namespace velquorra::detail

namespace velquorra::insert_data {

// One file chosen for an archive, as it was when the walk met it.
struct PlannedMember {
  std::string path;         // where to read it, relative to the working directory of the walk
  std::string member_name;  // its name in the archive
  mode_t type = 0;          // the file type bits of its mode
  std::uint64_t size = 0;   // its length: the content of a regular file, the target of a link
};

// The members of an archive, in order, and the most bytes their archive can take. The bound is
// what lets the archive's counter values be reserved before a byte of it exists.
class ArchivePlan {
 public:
  // Notes the file at `path` (a symbolic link itself, never what it leads to) as the member
  // `member_name`. Sockets are left out. Throws FileError when the file cannot be examined.
  void add(const std::string& path, std::string member_name);

  [[nodiscard]] const std::vector<PlannedMember>& members() const { return members_; }
  // The most bytes the gzip-compressed archive of the members can take: their GNU tar headers
  // (long-name and long-link headers included), their content padded to whole blocks, the end
  // blocks and the padding of the last record, then deflate's worst case and gzip's own header
  // and trailer. Throws FileError when that passes 2^64 - 1.
  [[nodiscard]] std::uint64_t archive_bound() const;

 private:
  std::vector<PlannedMember> members_;
  internal::Uint128 member_bytes_ = 0;  // wide enough that no sum of file sizes overflows it
};

// Where the archive's bytes go, in order.
using ArchiveOutput = std::function<void(std::span<const std::uint8_t>)>;

class FolderArchive {
 public:
  // Starts an archive (GNU tar format, gzip level 9) whose bytes go to `output` as they come;
  // `label` names it in errors. An exception that `output` throws comes out of the call that
  // produced the bytes.
  FolderArchive(ArchiveOutput output, std::string label);
  FolderArchive(const FolderArchive&) = delete;
  FolderArchive& operator=(const FolderArchive&) = delete;
  // An archive dropped before close() hands nothing more to its output.
  ~FolderArchive();

  // Adds the planned file as its member: a regular file with its content, a symbolic link as a
  // link (never followed), a device or FIFO as such; mode, owner and modification time as the
  // file system reports them. Throws FileError when the file cannot be read or is no longer what
  // the plan saw (another type or another length), since the archive's bound counts on it.
  void add(const PlannedMember& member);

  // Ends the archive, flushing its last bytes to the output, and returns how many bytes the
  // output received in all. Throws FileError on failure.
  std::uint64_t close();

 private:
  static ssize_t pass_on(archive* writer, void* self, const void* bytes, size_t length) noexcept;
  [[noreturn]] void fail(std::string_view what, archive* source);
  void copy_content(int fd, const std::string& path, std::uint64_t length);

  ArchiveOutput output_;
  std::string label_;
  std::uint64_t written_ = 0;
  bool closed_ = false;
  bool dropped_ = false;               // set once the archive is abandoned: the output gets nothing more
  std::exception_ptr output_failure_;  // what `output_` threw, kept across libarchive's C frames
  detail::Handle<archive> writer_;
  detail::Handle<archive> disk_;  // reads entries' metadata and owner names
};

}  // namespace velquorra::insert_data
