#include "insert_data/pending_version.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

#include "internal/data_files.hpp"
#include "internal/hex.hpp"
#include "internal/openssl.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using internal::throw_file_error;

constexpr std::size_t kItemDigestBytes = 16;
constexpr std::size_t kKeyDigestBytes = 8;
constexpr char kSeparator = '.';

std::string digest_hex(std::span<const std::uint8_t> bytes, std::size_t keep) {
  const auto digest = internal::sha256(bytes);
  return internal::hex_encode(std::span(digest).first(keep));
}

bool is_lowercase_hex(std::string_view text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The largest 128-bit number has 39 digits, yet a 39-digit text can still exceed it, which is left
// to nonce_from_decimal. Leading zeros are refused: "0" passes, "007" does not.
bool is_canonical_decimal(std::string_view text) {
  return !text.empty() && text.size() <= 39 && text.find_first_not_of("0123456789") == std::string_view::npos &&
         (text == "0" || text.front() != '0');
}

// Empty fields are kept, so "a..b" gives three. The views point into `text`, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    fields.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// The start of the name of a pending file for `tag`; TemporaryFile appends its random digits.
std::string pending_prefix(const PendingTag& tag) {
  std::string prefix = tag.item;
  prefix += kSeparator;
  prefix += tag.key;
  prefix += kSeparator;
  prefix += encryption::to_decimal(tag.iv);
  prefix += kSeparator;
  return prefix;
}

void lock_or_throw(int fd, const fs::path& path) {
  if (!internal::lock_exclusively(fd)) throw_file_error("cannot lock", path);
}

// Turns down a data folder that was there already but that another user owns or group or others
// may write (one left by an older version under umask 000, say): whoever can change it could swap
// the data files or the pending versions under the insertion. It is refused, never chmod-ed.
void require_private_folder(const fs::path& folder) {
  const std::string exposure = internal::exposure_of_folder(folder);
  if (!exposure.empty()) throw FileError("cannot use the folder " + folder.string() + ": it " + exposure);
}

// Creates the missing ones of `folders`, each inside the one before, owner-only; those there
// already must be private to the user (require_private_folder()). The folder each
// new one was made in is flushed, so that no commit relies on a folder a crash could lose. Should
// a flush fail, the folders made here go again, so that the next insertion makes them (and
// flushes their parents) anew.
void create_missing_folders(std::initializer_list<fs::path> folders) {
  std::vector<fs::path> created;
  try {
    for (const fs::path& folder : folders) {
      if (!internal::create_owner_only_folder(folder)) {
        require_private_folder(folder);
        continue;
      }
      created.push_back(folder);
      internal::sync_folder(folder.parent_path());
    }
  } catch (const FileError&) {
    // Best effort, newest first so that a folder goes before the one that holds it: the error that
    // matters is the one rethrown.
    for (; !created.empty(); created.pop_back()) static_cast<void>(::rmdir(created.back().c_str()));
    throw;
  }
}

}  // namespace

std::string item_digest(std::string_view name) {
  return digest_hex({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}, kItemDigestBytes);
}

// Recovery builds the same tag from a row. Changing what is hashed would make files left by an
// earlier run match no row, and they would be discarded.
PendingTag pending_tag(std::string_view name, std::span<const std::uint8_t> key, encryption::Nonce iv) {
  return PendingTag{item_digest(name), digest_hex(key, kKeyDigestBytes), iv};
}

std::optional<PendingTag> parse_pending_name(std::string_view file_name) {
  const std::vector<std::string_view> fields = split(file_name, kSeparator);
  if (fields.size() != 4 || !is_lowercase_hex(fields[0], 2 * kItemDigestBytes) ||
      !is_lowercase_hex(fields[1], 2 * kKeyDigestBytes) || !is_canonical_decimal(fields[2]) ||
      !is_lowercase_hex(fields[3], files::TemporaryFile::kTemporarySuffixLength)) {
    return std::nullopt;
  }
  const std::optional<encryption::Nonce> iv = encryption::parse_nonce(fields[2]);
  if (!iv) return std::nullopt;  // beyond 128 bits
  return PendingTag{std::string(fields[0]), std::string(fields[1]), *iv};
}

fs::path local_data_folder() { return fs::path(locator::module_path()) / internal::kOwnedDataFolder; }

fs::path pending_folder() { return local_data_folder() / ".pending"; }

// The descriptor is DataFolder's and stays open, so without this unlock the lock would last as
// long as that object.
FolderLock::~FolderLock() {
  // Closing the folder would release it too; nothing can be reported from here.
  static_cast<void>(::flock(fd_, LOCK_UN));
}

DataFolder::DataFolder() : local_(local_data_folder()), pending_(pending_folder()) {
  create_missing_folders({local_.parent_path(), local_, pending_});
  pending_fd_ = internal::FileDescriptor(::open(pending_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pending_fd_.is_open()) throw_file_error("cannot open", pending_);
}

fs::path DataFolder::data_file(std::string_view name) const { return local_ / internal::data_file_name(name); }

void DataFolder::check_name_fits(std::string_view name) const {
  errno = 0;
  const long limit = ::fpathconf(pending_fd_.get(), _PC_NAME_MAX);
  if (limit < 0 && errno != 0) throw_file_error("cannot inspect", pending_);
  // A negative limit without an error means there is none.
  if (limit >= 0 && internal::data_file_name(name).size() > static_cast<std::size_t>(limit)) {
    throw_file_error("cannot create", data_file(name), ENAMETOOLONG);
  }
}

FolderLock DataFolder::lock() const {
  lock_or_throw(pending_fd_.get(), pending_);
  return FolderLock(pending_fd_.get());
}

void DataFolder::sync_pending() const {
  if (::fsync(pending_fd_.get()) != 0) throw_file_error("cannot flush", pending_);
}

void DataFolder::sync_local() const { internal::sync_folder(local_); }

// The caller holds the folder lock, and recovery holds it while it looks, so no one sees the file
// unlocked.
PendingVersion::PendingVersion(const DataFolder& folder, const FolderLock& /*lock*/, const PendingTag& tag)
    : folder_(folder),
      file_(folder.pending(), pending_prefix(tag), files::kReadableByAllMode),
      write_back_(file_.fd()) {
  if (!file_.is_open()) throw_file_error("cannot create", file_.path());
}

void PendingVersion::write(std::span<const std::uint8_t> bytes) {
  file_.write({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, file_.path());
  write_back_.wrote(bytes.size());
}

void PendingVersion::finish() {
  file_.flush(file_.path());
  folder_.sync_pending();
}

void PendingVersion::put_in_place(const FolderLock& /*lock*/, std::string_view name) {
  const fs::path target = folder_.data_file(name);
  if (!file_.replace(target)) {
    // The row is committed: the file is what it describes, and recovery puts it in place.
    file_.keep();
    throw_file_error("cannot put the new version of " + target.string() + " in place; it waits in", file_.path());
  }
}

}  // namespace velquorra::insert_data
