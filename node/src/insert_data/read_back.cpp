// The content of an owned item's current version, read back from its data file: the file is
// decrypted piece by piece, one keystream across the pieces, into a stream or a new file.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include "insert_data/pending_version.hpp"
#include "insert_data/recovery.hpp"
#include "insert_data/stored_values.hpp"
#include "insert_data/stream_encryption.hpp"
#include "insert_data/write_behind.hpp"
#include "internal/columns.hpp"
#include "internal/data_files.hpp"
#include "internal/file_descriptor.hpp"
#include "internal/item_name.hpp"
#include "internal/text.hpp"
#include "internal/write_back.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/secret.hpp"

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using database_connection::Connection;
using database_connection::Transaction;
using encryption::CipherHelper;
using internal::escape_for_console;

// "owned item <name>", escaped for the console: how errors name the item.
std::string item_label(std::string_view name) { return "owned item " + escape_for_console(name); }

void refuse_bad_name(std::string_view name) {
  if (const std::optional<std::string> problem = internal::item_name_problem(name)) throw Error(*problem);
}

// The cipher of the item's current version, from the key and iv of its row, read in one
// transaction.
CipherHelper current_version_cipher(Connection& connection, std::string_view name) {
  Transaction transaction(connection);
  std::optional<Row> row =
      connection.execute("SELECT key, iv FROM data_owned WHERE name = ?", {std::string(name)}).fetch_one();
  transaction.commit();
  if (!row) throw Error("no owned item named " + escape_for_console(name));
  auto [key_value, iv_value] = internal::columns::read_row<Value, Value>(std::move(*row), {"key", "iv"});
  std::optional<Bytes> key = parse_stored_key(key_value);
  if (!key || key->empty()) throw Error(item_label(name) + " has no valid stored key");
  const std::optional<encryption::Nonce> iv = stored_nonce(iv_value);
  if (!iv) throw Error(item_label(name) + " has no valid iv: " + escape_for_console(to_text(iv_value)));
  return CipherHelper(std::move(*key), *iv);
}

// An item's data file, open for reading, and its length.
struct DataFile {
  fs::path path;
  internal::FileDescriptor descriptor;
  std::uint64_t length = 0;
};

// Opens the data file of `name`; FileError, naming the item, when it is missing, no regular file
// or too short to hold the random prefix.
DataFile open_data_file(std::string_view name) {
  DataFile file;
  file.path = local_data_folder() / internal::data_file_name(name);
  file.descriptor = internal::FileDescriptor(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.descriptor.is_open()) {
    if (errno == ENOENT) {
      throw FileError(item_label(name) + " has no data file: " + escape_for_console(file.path.string()));
    }
    internal::throw_file_error("cannot open the data file of " + item_label(name) + ",", file.path);
  }
  struct stat status {};
  if (::fstat(file.descriptor.get(), &status) != 0) internal::throw_file_error("cannot inspect", file.path);
  if (!S_ISREG(status.st_mode)) {
    throw FileError("the data file of " + item_label(name) +
                    " is not a regular file: " + escape_for_console(file.path.string()));
  }
  file.length = static_cast<std::uint64_t>(status.st_size);
  if (file.length < encryption::s_random_aes_bytes) {
    throw FileError("the data file of " + item_label(name) + " is shorter than its " +
                    std::to_string(encryption::s_random_aes_bytes) + "-byte prefix (" + std::to_string(file.length) +
                    " bytes): " + escape_for_console(file.path.string()));
  }
  // Only a hint: reading works the same without it.
  static_cast<void>(::posix_fadvise(file.descriptor.get(), 0, 0, POSIX_FADV_SEQUENTIAL));
  return file;
}

// The data folder and its lock, held: insertions neither commit nor rename meanwhile.
struct LockedDataFolder {
  DataFolder folder;
  FolderLock lock{folder.lock()};
};

// The item's current version: the cipher of its row and its data file, opened under the folder
// lock so that both are of one version, after an interrupted insertion of the item is recovered.
// Without a pending folder no insertion has ever run here and there is nothing to lock.
std::pair<CipherHelper, DataFile> open_current_version(std::string_view name) {
  Connection connection = database_connection::connect_node_database();
  std::optional<LockedDataFolder> locked;
  std::error_code error;
  if (fs::is_directory(pending_folder(), error)) {
    locked.emplace();
    recover_item(connection, locked->folder, locked->lock, name);
  }
  CipherHelper cipher = current_version_cipher(connection, name);
  DataFile file = open_data_file(name);
  return {std::move(cipher), std::move(file)};
}

// A buffer of plaintext, wiped when it goes.
class PlaintextBuffer {
 public:
  explicit PlaintextBuffer(std::size_t size)
      // Left uninitialized: every byte is read into before it is used.
      // NOLINTNEXTLINE(modernize-avoid-c-arrays): std::vector would zero it first
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
  PlaintextBuffer(const PlaintextBuffer&) = delete;
  PlaintextBuffer& operator=(const PlaintextBuffer&) = delete;
  ~PlaintextBuffer() { detail::cleanse(bytes_.get(), size_); }

  [[nodiscard]] std::span<std::uint8_t> span() const { return {bytes_.get(), size_}; }

 private:
  // NOLINTNEXTLINE(modernize-avoid-c-arrays): see the constructor
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// Reads the next `piece.size()` bytes of `file` into `piece`; FileError when the file ends first.
void read_piece(DataFile& file, std::span<std::uint8_t> piece) {
  const std::size_t got =
      internal::read_full(file.descriptor.get(), {reinterpret_cast<char*>(piece.data()), piece.size()}, file.path);
  if (got < piece.size()) {
    throw FileError("data file shrank while being read: " + escape_for_console(file.path.string()));
  }
}

// Decrypts the whole of `file`, from the cipher's nonce, and hands its content, without the
// random prefix, to `write` a piece at a time. A file of one piece is written at once; a longer
// one a piece behind its decryption, from two buffers: one is read into and decrypted while the
// other is written.
void decrypt_data_file(DataFile& file, CipherHelper& cipher, const WriteBytes& write) {
  CipherHelper::Decryption decryption = cipher.begin_decryption(file.length, true);
  const auto buffer_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamChunkBytes, file.length));
  const std::size_t buffer_count = file.length > buffer_bytes ? 2 : 1;
  const PlaintextBuffer buffers(buffer_count * buffer_bytes);
  write_pieces(write, buffer_count > 1, [&](PieceWriter& pieces) {
    for (std::size_t next = 0; decryption.remaining() > 0; next = (next + 1) % buffer_count) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_bytes, decryption.remaining()));
      const std::span<std::uint8_t> piece = buffers.span().subspan(next * buffer_bytes, wanted);
      read_piece(file, piece);
      const std::span<const std::uint8_t> plaintext = decryption.next(piece, piece);
      if (!plaintext.empty()) pieces.write(plaintext);
    }
  });
}

// Decrypts the current version of `name` into `write`.
void extract_into(std::string_view name, const WriteBytes& write) {
  refuse_bad_name(name);
  auto [cipher, file] = open_current_version(name);
  decrypt_data_file(file, cipher, write);
}

// ".<name>.tmp-": the start of the temporary names of files that stand in for `destination`.
std::string temporary_prefix(const fs::path& destination) {
  std::string prefix = ".";
  prefix += destination.filename().string();
  prefix += ".tmp-";
  return prefix;
}

// FileError when something (a file, a link, a folder) has the name `destination`.
void refuse_existing(std::string_view name, const fs::path& destination) {
  std::error_code error;
  if (fs::symlink_status(destination, error).type() == fs::file_type::not_found) return;
  throw FileError("cannot extract " + item_label(name) + ": " + escape_for_console(destination.string()) +
                  " exists already");
}

}  // namespace

void extract_owned_data(std::string_view data_name, std::ostream& out) {
  const auto stream_failed = [&] {
    return FileError("cannot write the content of " + item_label(data_name) + " to its output stream");
  };
  extract_into(data_name, [&](std::span<const std::uint8_t> bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw stream_failed();
  });
  out.flush();
  if (!out) throw stream_failed();
}

void extract_owned_data(std::string_view data_name, const fs::path& destination) {
  refuse_bad_name(data_name);
  refuse_existing(data_name, destination);
  files::TemporaryFile file(destination.parent_path(), temporary_prefix(destination), files::kOwnerOnlyMode);
  if (!file.is_open()) internal::throw_file_error("cannot create", destination);
  internal::WriteBack write_back(file.fd());
  extract_into(data_name, [&](std::span<const std::uint8_t> bytes) {
    file.write({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, destination);
    write_back.wrote(bytes.size());
  });
  file.flush(destination);
  // The name may have been taken while the content was written: it is never replaced.
  if (file.publish(destination)) return;
  if (errno == EEXIST) refuse_existing(data_name, destination);
  internal::throw_file_error("cannot create", destination);
}

}  // namespace velquorra::insert_data
