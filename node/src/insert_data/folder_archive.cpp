#include "insert_data/folder_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <utility>
#include <vector>

#include "internal/file_descriptor.hpp"
#include "internal/text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::detail {
// Frees a writer and a reader alike.
template <>
void Free<archive>::operator()(archive* handle) const noexcept {
  static_cast<void>(archive_free(handle));
}
template <>
void Free<archive_entry>::operator()(archive_entry* entry) const noexcept {
  archive_entry_free(entry);
}
}  // namespace velquorra::detail

namespace velquorra::insert_data {
namespace {

using internal::FileDescriptor;
using internal::read_full;
using internal::throw_file_error;
using internal::Uint128;

constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 18;

// The GNU tar layout that the bound follows.
constexpr Uint128 kTarBlock = 512;
constexpr Uint128 kTarRecord = 20 * kTarBlock;  // the end of an archive is padded to whole records
constexpr Uint128 kTarEndBlocks = 2 * kTarBlock;
// Names and link targets of this many bytes or more do not fit their header field and travel in
// a long-name or long-link header of their own ahead of the member's header.
constexpr std::size_t kTarNameField = 100;
// gzip's fixed header and its trailer (CRC-32 and length).
constexpr Uint128 kGzipHeader = 10;
constexpr Uint128 kGzipTrailer = 8;

Uint128 padded_to(Uint128 length, Uint128 unit) { return (length + unit - 1) / unit * unit; }

// A GNU long-name (or long-link) header for a name of `length` bytes: a header block, then the
// name with its terminating NUL padded to whole blocks; nothing when the name fits its field.
Uint128 long_name_bytes(std::size_t length) {
  return length < kTarNameField ? 0 : kTarBlock + padded_to(Uint128{length} + 1, kTarBlock);
}

Uint128 member_bytes(const PlannedMember& member) {
  Uint128 bytes = kTarBlock + long_name_bytes(member.member_name.size());
  if (S_ISLNK(member.type)) bytes += long_name_bytes(static_cast<std::size_t>(member.size));
  if (S_ISREG(member.type)) bytes += padded_to(member.size, kTarBlock);
  return bytes;
}

// zlib's bound for deflate under any window and memory settings, as long as nothing flushes
// before the end; the gzip filter writes a raw deflate stream between its own header and trailer.
Uint128 gzip_bound(Uint128 length) {
  return length + ((length + 7) >> 3) + ((length + 63) >> 6) + 5 + kGzipHeader + kGzipTrailer;
}

std::uint64_t link_target_length(const std::string& path) {
  std::vector<char> target(PATH_MAX);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) throw_file_error("cannot read the link", path);
    if (static_cast<std::size_t>(length) < target.size()) return static_cast<std::uint64_t>(length);
    target.resize(target.size() * 2);  // possibly cut short: try again with more room
  }
}

// Whether `status` shows the file as the plan saw it: the same type and, for a regular file,
// the same length. A link's length is its target's, checked once libarchive has read it.
bool same_as_planned(const PlannedMember& member, const struct stat& status) {
  if ((status.st_mode & S_IFMT) != member.type) return false;
  return !S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) == member.size;
}

[[noreturn]] void throw_changed(const std::string& path) {
  throw FileError("file changed while being archived: " + internal::escape_for_console(path));
}

}  // namespace

void ArchivePlan::add(const std::string& path, std::string member_name) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw_file_error("cannot inspect", path);
  if (S_ISSOCK(status.st_mode)) return;
  PlannedMember member{path, std::move(member_name), static_cast<mode_t>(status.st_mode & S_IFMT),
                       static_cast<std::uint64_t>(status.st_size)};
  // Some file systems report no length for a link ("/proc" among them): its target says.
  if (S_ISLNK(status.st_mode)) member.size = link_target_length(path);
  member_bytes_ += member_bytes(member);
  members_.push_back(std::move(member));
}

std::uint64_t ArchivePlan::archive_bound() const {
  const Uint128 tar_bytes = padded_to(member_bytes_ + kTarEndBlocks, kTarRecord);
  const Uint128 bound = gzip_bound(tar_bytes);
  if (bound > std::numeric_limits<std::uint64_t>::max()) throw FileError("folder too large to archive");
  return static_cast<std::uint64_t>(bound);
}

void FolderArchive::fail(std::string_view what, archive* source) {
  // A failure of the output surfaces here as libarchive's failure; what the output threw says more.
  if (output_failure_) std::rethrow_exception(std::exchange(output_failure_, nullptr));
  const char* reason = source != nullptr ? archive_error_string(source) : nullptr;
  throw FileError(std::string(what) + " " + internal::escape_for_console(label_) + ": " +
                  (reason != nullptr ? internal::escape_for_console(reason) : "unknown libarchive error"));
}

ssize_t FolderArchive::pass_on(archive* /*writer*/, void* self, const void* bytes, size_t length) noexcept {
  auto& folder_archive = *static_cast<FolderArchive*>(self);
  if (folder_archive.dropped_) return -1;
  try {
    folder_archive.output_(std::span(static_cast<const std::uint8_t*>(bytes), length));
    folder_archive.written_ += length;
    return static_cast<ssize_t>(length);
  } catch (...) {
    // Exceptions may not cross libarchive's C frames; fail() throws it again.
    folder_archive.output_failure_ = std::current_exception();
    return -1;
  }
}

FolderArchive::FolderArchive(ArchiveOutput output, std::string label)
    : output_(std::move(output)),
      label_(std::move(label)),
      writer_(archive_write_new()),
      disk_(archive_read_disk_new()) {
  if (!writer_ || !disk_)
    throw FileError("cannot allocate the archive writer for " + internal::escape_for_console(label_));
  // Only what GNU tar headers carry; extended attributes, ACLs and file flags would be read for
  // nothing.
  if (archive_read_disk_set_standard_lookup(disk_.get()) != ARCHIVE_OK ||
      archive_read_disk_set_behavior(disk_.get(), ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                                                      ARCHIVE_READDISK_NO_FFLAGS) != ARCHIVE_OK) {
    fail("cannot set up reading files for", disk_.get());
  }
  // Opened last, so that no failure above leaves an open writer behind. The last block goes out
  // as long as it is, unpadded, as it would to a regular file.
  if (archive_write_set_format_gnutar(writer_.get()) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(writer_.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(writer_.get(), "gzip", "compression-level", "9") != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(writer_.get(), 1) != ARCHIVE_OK ||
      archive_write_open(writer_.get(), this, nullptr, &FolderArchive::pass_on, nullptr) != ARCHIVE_OK) {
    fail("cannot start the archive", writer_.get());
  }
}

FolderArchive::~FolderArchive() {
  // The output may be gone by now, so nothing more goes to it. Closing still frees what the
  // compressor holds (freeing the writer without it would not); the refused output makes it stop
  // at once rather than pad out the member it was writing.
  if (closed_ || !writer_) return;
  dropped_ = true;
  static_cast<void>(archive_write_close(writer_.get()));
}

void FolderArchive::add(const PlannedMember& member) {
  const std::string& path = member.path;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw_file_error("cannot inspect", path);
  if (!same_as_planned(member, status)) throw_changed(path);

  FileDescriptor content;
  if (S_ISREG(status.st_mode)) {
    content = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!content.is_open()) throw_file_error("cannot open", path);
    if (::fstat(content.get(), &status) != 0) throw_file_error("cannot inspect", path);
    if (!same_as_planned(member, status)) throw_changed(path);
  }

  detail::Handle<archive_entry> entry(archive_entry_new());
  if (!entry) throw FileError("cannot allocate an archive entry for " + internal::escape_for_console(path));
  archive_entry_copy_sourcepath(entry.get(), path.c_str());
  archive_entry_copy_pathname(entry.get(), member.member_name.c_str());
  if (archive_read_disk_entry_from_file(disk_.get(), entry.get(), content.get(), &status) < ARCHIVE_WARN) {
    fail("cannot read " + path + " for", disk_.get());
  }
  // The link's target is read only now; the bound counted the length the plan saw.
  if (S_ISLNK(status.st_mode)) {
    const char* target = archive_entry_symlink(entry.get());
    if (target == nullptr || std::string_view(target).size() != member.size) throw_changed(path);
  }
  if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN)
    fail("cannot add " + path + " to", writer_.get());
  if (content.is_open()) copy_content(content.get(), path, member.size);
  if (archive_write_finish_entry(writer_.get()) < ARCHIVE_WARN) fail("cannot add " + path + " to", writer_.get());
}

// The member's content: exactly the length its header announced.
void FolderArchive::copy_content(int fd, const std::string& path, std::uint64_t length) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunkBytes)));
  for (std::uint64_t left = length; left > 0;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const std::size_t got = read_full(fd, std::span(buffer).first(wanted), path);
    if (got < wanted) throw FileError("file shrank while being archived: " + internal::escape_for_console(path));
    if (archive_write_data(writer_.get(), buffer.data(), got) != static_cast<la_ssize_t>(got)) {
      fail("cannot add " + path + " to", writer_.get());
    }
    left -= got;
  }
}

std::uint64_t FolderArchive::close() {
  closed_ = true;
  if (archive_write_close(writer_.get()) != ARCHIVE_OK) fail("cannot complete", writer_.get());
  return written_;
}

}  // namespace velquorra::insert_data
