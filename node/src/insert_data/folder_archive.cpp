/*
 * Packs chosen files one by one into a gzip-compressed GNU tar archive through libarchive. The
 * constructor opens the output file, notes its device and inode, and sets up two handles: a writer
 * for the archive and a disk reader that turns a file's status into an entry. Each add() then
 * writes one member: header, content for a regular file, end of entry. close() comes last and
 * reports whether the final blocks could be written.
 */
#include "insert_data/folder_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <algorithm>
#include <vector>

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

constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 18;

}  // namespace

// libarchive keeps its error text in the handle that failed, so callers pass that one; a null
// handle or one without a text gives the fallback wording.
void FolderArchive::fail(std::string_view what, archive* source) const {
  const char* reason = source != nullptr ? archive_error_string(source) : nullptr;
  throw FileError(std::string(what) + " " + path_ + ": " + (reason != nullptr ? reason : "unknown libarchive error"));
}

FolderArchive::FolderArchive(const std::string& path)
    : path_(path),
      // Owner only: the archive is a plain copy of files that others may not be allowed to read.
      // A symbolic link in its place is refused rather than written through.
      file_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)),
      writer_(archive_write_new()),
      disk_(archive_read_disk_new()) {
  if (!file_.is_open()) throw_file_error("cannot create", path_);
  if (::fstat(file_.get(), &identity_) != 0) throw_file_error("cannot inspect", path_);
  if (!writer_ || !disk_) throw FileError("cannot allocate the archive writer for " + path_);
  if (archive_write_set_format_gnutar(writer_.get()) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(writer_.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(writer_.get(), "gzip", "compression-level", "9") != ARCHIVE_OK ||
      archive_write_open_fd(writer_.get(), file_.get()) != ARCHIVE_OK) {
    fail("cannot start the archive", writer_.get());
  }
  // Only what GNU tar headers carry; extended attributes, ACLs and file flags would be read for
  // nothing.
  if (archive_read_disk_set_standard_lookup(disk_.get()) != ARCHIVE_OK ||
      archive_read_disk_set_behavior(disk_.get(), ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                                                      ARCHIVE_READDISK_NO_FFLAGS) != ARCHIVE_OK) {
    fail("cannot set up reading files for", disk_.get());
  }
}

void FolderArchive::add(const std::string& path, std::string_view member_name) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw_file_error("cannot inspect", path);
  if (S_ISSOCK(status.st_mode)) return;
  // Device and inode identify the archive however its path is spelled, even through a hard link;
  // comparing paths would miss that.
  if (status.st_dev == identity_.st_dev && status.st_ino == identity_.st_ino) return;

  FileDescriptor content;
  if (S_ISREG(status.st_mode)) {
    // O_NONBLOCK keeps the open from hanging if a FIFO took the file's place after lstat();
    // O_NOFOLLOW refuses a symbolic link put there.
    content = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!content.is_open()) throw_file_error("cannot open", path);
    // Overwrites the lstat() result, so the header's size and the type check below belong to the
    // file actually opened.
    if (::fstat(content.get(), &status) != 0) throw_file_error("cannot inspect", path);
    if (!S_ISREG(status.st_mode)) throw FileError("file changed while being archived: " + path);
  }

  detail::Handle<archive_entry> entry(archive_entry_new());
  if (!entry) throw FileError("cannot allocate an archive entry for " + path);
  // The source path is where the disk reader looks, for a link's target too; the pathname set
  // below is what the archive stores.
  archive_entry_copy_sourcepath(entry.get(), path.c_str());
  const std::string member(member_name);
  archive_entry_copy_pathname(entry.get(), member.c_str());
  // Warnings are accepted: libarchive's codes fall with severity, so only those below
  // ARCHIVE_WARN, failed and fatal, stop the archive.
  if (archive_read_disk_entry_from_file(disk_.get(), entry.get(), content.get(), &status) < ARCHIVE_WARN) {
    fail("cannot read " + path + " for", disk_.get());
  }
  if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN)
    fail("cannot add " + path + " to", writer_.get());
  if (content.is_open()) copy_content(content.get(), path, static_cast<std::uint64_t>(status.st_size));
  if (archive_write_finish_entry(writer_.get()) < ARCHIVE_WARN) fail("cannot add " + path + " to", writer_.get());
}

// The member's content: exactly the length its header announced.
void FolderArchive::copy_content(int fd, const std::string& path, std::uint64_t length) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunkBytes)));
  // A file of 600000 bytes takes reads of 262144, 262144 and 75712; an empty one skips the loop.
  for (std::uint64_t left = length; left > 0;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const std::size_t got = read_full(fd, std::span(buffer).first(wanted), path);
    if (got < wanted) throw FileError("file shrank while being archived: " + path);
    if (archive_write_data(writer_.get(), buffer.data(), got) != static_cast<la_ssize_t>(got)) {
      fail("cannot add " + path + " to", writer_.get());
    }
    left -= got;
  }
}

void FolderArchive::close() {
  // Ending the tar and gzip streams still writes to the descriptor, so this has to precede closing
  // the file.
  if (archive_write_close(writer_.get()) != ARCHIVE_OK) fail("cannot complete", writer_.get());
  if (!file_.close()) throw_file_error("cannot complete", path_);
}

}  // namespace velquorra::insert_data
