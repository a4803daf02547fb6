/*
 * Keeps new encrypted versions of data files apart until their database rows are committed, then
 * moves them into place. DataFolder opens the pending folder, and that descriptor also carries the
 * lock between processes. Under the lock a PendingVersion creates and locks a file named after its
 * tag; write() and finish() can run without it, and put_in_place() needs it again. The file name
 * alone carries the tag, so recovery can parse it after a crash and compare it with the row.
 */
#include "insert_data/pending_version.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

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
constexpr std::size_t kUniqueDigits = 12;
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

std::string unique_suffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (std::size_t i = 0; i < kUniqueDigits; ++i) suffix.push_back(kDigits[random() % 16]);
  return suffix;
}

std::string pending_name(const PendingTag& tag) {
  std::string name = tag.item;
  name += kSeparator;
  name += tag.key;
  name += kSeparator;
  name += encryption::to_decimal(tag.iv);
  name += kSeparator;
  name += unique_suffix();
  return name;
}

void lock_or_throw(int fd, const fs::path& path) {
  if (!internal::lock_exclusively(fd)) throw_file_error("cannot lock", path);
}

// Creates a new pending file for `tag` and locks it; `path` receives its path. The caller holds
// the folder lock, and recovery holds it while it looks, so no one sees the file unlocked.
internal::FileDescriptor create_locked(const fs::path& pending_folder, const PendingTag& tag, fs::path& path) {
  internal::FileDescriptor file;
  // A name already in use is retried with a fresh suffix, 17 tries in all (attempts 0 to 16);
  // another error throws at once.
  for (int attempt = 0; !file.is_open(); ++attempt) {
    path = pending_folder / pending_name(tag);
    file = internal::FileDescriptor(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, files::kReadableByAllMode));
    if (!file.is_open() && (errno != EEXIST || attempt == 16)) throw_file_error("cannot create", path);
  }
  lock_or_throw(file.get(), path);
  return file;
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

// An accepted name has at most 102 characters: 32 + 16 + 39 + 12 digits and three separators.
// Recovery skips names that give nothing here.
std::optional<PendingTag> parse_pending_name(std::string_view file_name) {
  const std::vector<std::string_view> fields = split(file_name, kSeparator);
  if (fields.size() != 4 || !is_lowercase_hex(fields[0], 2 * kItemDigestBytes) ||
      !is_lowercase_hex(fields[1], 2 * kKeyDigestBytes) || !is_canonical_decimal(fields[2]) ||
      !is_lowercase_hex(fields[3], kUniqueDigits)) {
    return std::nullopt;
  }
  try {
    return PendingTag{std::string(fields[0]), std::string(fields[1]), encryption::nonce_from_decimal(fields[2])};
  } catch (const CryptoError&) {
    return std::nullopt;  // beyond 128 bits
  }
}

fs::path local_data_folder() { return fs::path(locator::module_path()) / "data" / "local"; }

fs::path pending_folder() { return local_data_folder() / ".pending"; }

// The descriptor is DataFolder's and stays open, so without this unlock the lock would last as
// long as that object.
FolderLock::~FolderLock() {
  // Closing the folder would release it too; nothing can be reported from here.
  static_cast<void>(::flock(fd_, LOCK_UN));
}

DataFolder::DataFolder() : local_(local_data_folder()), pending_(pending_folder()) {
  std::error_code error;
  // False also when the folders were there already; only the error tells a failure.
  static_cast<void>(fs::create_directories(pending_, error));
  if (error) throw_file_error("cannot create", pending_, error.value());
  pending_fd_ = internal::FileDescriptor(::open(pending_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pending_fd_.is_open()) throw_file_error("cannot open", pending_);
}

fs::path DataFolder::data_file(std::string_view name) const {
  std::string file_name(name);
  file_name += ".aes";
  return local_ / file_name;
}

// Insertion calls this before encrypting; an overlong name would otherwise fail only at the
// rename, after its row was committed. With a limit of 255, names up to 251 bytes leave room for
// ".aes".
void DataFolder::check_name_fits(std::string_view name) const {
  // fpathconf() returns -1 both for an error and for no limit; only errno tells them apart, so it
  // is cleared first.
  errno = 0;
  const long limit = ::fpathconf(pending_fd_.get(), _PC_NAME_MAX);
  if (limit < 0 && errno != 0) throw_file_error("cannot inspect", pending_);
  // A negative limit without an error means there is none.
  if (limit >= 0 && name.size() + 4 > static_cast<std::size_t>(limit)) {
    throw_file_error("cannot create", data_file(name), ENAMETOOLONG);
  }
}

FolderLock DataFolder::lock() const {
  lock_or_throw(pending_fd_.get(), pending_);
  return FolderLock(pending_fd_.get());
}

void DataFolder::sync_pending() const {
  // Best effort: what it makes durable has happened already.
  static_cast<void>(::fsync(pending_fd_.get()));
}

void DataFolder::sync_local() const { internal::sync_folder(local_); }

// The member order matters: path_ is declared before file_, so it exists when create_locked fills
// it in, and write_back_ then takes the open descriptor. `folder` is kept by reference and must
// outlive this object.
PendingVersion::PendingVersion(const DataFolder& folder, const FolderLock& /*lock*/, const PendingTag& tag)
    : folder_(folder), file_(create_locked(folder.pending(), tag, path_)), write_back_(file_.get()) {}

PendingVersion::~PendingVersion() {
  // Removed while still locked, so recovery never takes a file of a live insertion for a dead one.
  if (!keep_) static_cast<void>(::unlink(path_.c_str()));
}

void PendingVersion::write(std::span<const std::uint8_t> bytes) {
  internal::write_all(file_.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, path_);
  write_back_.wrote(bytes.size());
}

void PendingVersion::finish() {
  // Content first, then the folder entry, and both before the row is committed: a row must not
  // name a version that a crash could still lose.
  if (::fsync(file_.get()) != 0) throw_file_error("cannot flush", path_);
  folder_.sync_pending();
}

void PendingVersion::put_in_place(const FolderLock& /*lock*/, std::string_view name) {
  const fs::path target = folder_.data_file(name);
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    // The row already names this version, so the destructor must not delete the file; recovery can
    // try the rename again.
    keep_ = true;
    throw_file_error("cannot put the new version of " + target.string() + " in place; it waits in", path_);
  }
  keep_ = true;  // renamed: nothing of that name to remove
  folder_.sync_local();
}

}  // namespace velquorra::insert_data
