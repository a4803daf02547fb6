#include "velquorra/insert_data.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

#include "insert_data/pending_version.hpp"
#include "insert_data/recovery.hpp"
#include "insert_data/stored_values.hpp"
#include "insert_data/unflushed_commits.hpp"
#include "insert_data/version_content.hpp"
#include "internal/file_descriptor.hpp"
#include "internal/hex.hpp"
#include "internal/item_name.hpp"
#include "internal/path.hpp"
#include "internal/regex.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using database_connection::Connection;
using database_connection::Transaction;
using encryption::CipherHelper;
using encryption::Nonce;
using internal::join_path;
using internal::with_forward_slashes;

// The path of the content: `file` in `folder`, unless `file` is absolute and stands alone.
std::string source_path(std::string_view folder, std::string_view file) {
  return file.starts_with('/') ? std::string(file) : join_path(folder, file);
}

// The item's stored key and next safe nonce as a cipher ready for the next version, or nothing
// when the row has gone.
std::optional<CipherHelper> cipher_for_next_version(Connection& connection, std::string_view name) {
  const std::optional<KeyAndNextSafeNonce> row = read_key_and_next_safe_nonce(connection, name);
  if (!row) return std::nullopt;
  Bytes key = stored_key(row->key).value_or(Bytes{});
  // An item without a key cannot have a next version: an empty key would make the cipher draw a
  // fresh one that nobody stores, and the version could never be read.
  if (key.empty()) throw DatabaseError("owned item " + internal::escape_for_console(name) + " has no stored key");
  const Value& next_safe_iv = row->next_safe_iv;
  if (const auto* text = std::get_if<std::string>(&next_safe_iv)) {
    return CipherHelper(std::move(key), encryption::nonce_from_decimal(*text));
  }
  const std::optional<Nonce> nonce = stored_nonce(next_safe_iv);
  if (!nonce) {
    throw DatabaseError("owned item " + internal::escape_for_console(name) +
                        " has no valid next_safe_iv: " + internal::escape_for_console(to_text(next_safe_iv)));
  }
  return CipherHelper(std::move(key), *nonce);
}

// The database keeps nonces as 64-bit integers; a larger one would come back altered.
void check_storable(Nonce nonce, std::string_view name) {
  if (nonce > static_cast<Nonce>(std::numeric_limits<std::int64_t>::max())) {
    throw DatabaseError("owned item " + internal::escape_for_console(name) +
                        " has used up the nonces the database can store");
  }
}

// Reserves the counter values of the next version of `name`, whose content is `length` bytes
// long: the row's next_safe_iv moves past them, committed before a byte is encrypted, so no other
// insertion, in this process or another, starts its keystream among them. Returns the cipher at
// the first of them, or nothing when the row has gone.
std::optional<CipherHelper> commit_reservation(Connection& connection, std::string_view name, std::uint64_t length) {
  Transaction transaction(connection, Transaction::Kind::immediate);
  std::optional<CipherHelper> cipher = cipher_for_next_version(connection, name);
  if (!cipher) return std::nullopt;  // nothing to reserve; nothing changed
  CipherHelper past_version = *cipher;
  past_version.move_nonce(length, true);
  check_storable(past_version.get_nonce(), name);
  connection.run("UPDATE data_owned SET next_safe_iv = ? WHERE name = ?",
                 {encryption::to_decimal(past_version.get_nonce()), std::string(name)});
  transaction.commit();
  return cipher;
}

// commit_reservation() without flushing its commit. Every other connection sees the commit when it
// returns, which is all a reservation is for; it need not outlive a power cut: the pending version
// it covered was then never recorded and recovery removes it, and the commit that records a version
// moves next_safe_iv past that version's counter values by itself.
std::optional<CipherHelper> reserve_next_version(Connection& connection, std::string_view name, std::uint64_t length) {
  UnflushedCommits unflushed(connection);
  std::optional<CipherHelper> cipher = commit_reservation(connection, name, length);
  unflushed.restore();
  return cipher;
}

// The nonce after a randomized encryption of `length` bytes from the cipher's nonce.
Nonce nonce_after(CipherHelper cipher, std::uint64_t length) {
  cipher.move_nonce(length, true);
  return cipher.get_nonce();
}

// A version being made: the cipher at the counter value it starts at, where the counter values
// reserved for it end (a new item reserves none: its key is new), and where its encryption ended.
struct NewVersion {
  bool new_item;
  CipherHelper cipher;
  Nonce iv;
  std::optional<Nonce> reserved_end;
  Nonce end = 0;
};

// What recording a version found.
enum class Recorded {
  kDone,
  kRowGone,    // an existing item's row went away, or was replaced by another item's
  kNameTaken,  // a new item's name was taken meanwhile
};

// The item's next safe nonce once `version` is recorded, the row holding `stored`. A later version
// may have reserved counter values beyond this one, so it never moves back past them; but when the
// reservation was the last one made and took more than the content needed (a folder archive is
// reserved for its largest possible size), the counter values past the content's end were never
// used and go back to the item.
Nonce next_safe_after(const NewVersion& version, Nonce stored) {
  if (version.reserved_end == stored) return version.end;
  return std::max(version.end, stored);
}

// What the row of a new version records besides its key and nonces.
struct VersionRecord {
  const std::string& file;
  std::int64_t address_translation_file;
  const std::optional<std::string>& rsa_pub_key;
};

// Adds the row of the new item `name`, whose first version is `version`.
void insert_item_row(Connection& connection, std::string_view name, const NewVersion& version,
                     const VersionRecord& record) {
  connection.run(
      "INSERT INTO data_owned(NAME, address_translation_file, ORIGINALFILENAME, key, iv, next_safe_iv, "
      "PUBKEY)VALUES(?, ?, ?, ?, ?, ?, ?);",
      {std::string(name), record.address_translation_file, record.file, internal::hex_encode(version.cipher.aes_key()),
       encryption::to_decimal(version.iv), encryption::to_decimal(version.end),
       record.rsa_pub_key ? Value(*record.rsa_pub_key) : Value()});
}

// Makes `version` the current one in the row of `name`, which holds `stored_next_safe_iv`.
void update_item_row(Connection& connection, std::string_view name, const NewVersion& version, const std::string& file,
                     const Value& stored_next_safe_iv) {
  const Nonce next_safe = next_safe_after(version, stored_nonce(stored_next_safe_iv).value_or(0));
  connection.run(
      "UPDATE data_owned SET data_version=data_version+1, originalfilename = ?, iv = ?, next_safe_iv = ? WHERE "
      "name = ? ;",
      {file, encryption::to_decimal(version.iv), encryption::to_decimal(next_safe), std::string(name)});
}

// Records `version` as the item's current one, in one write transaction: a new version of an
// item whose row still holds the version's key, or a new item whose name is free. When it finds
// neither, nothing changed and the transaction ends without a commit.
Recorded record_version(Connection& connection, std::string_view name, const NewVersion& version,
                        const VersionRecord& record) {
  Transaction transaction(connection, Transaction::Kind::immediate);
  const std::optional<KeyAndNextSafeNonce> row = read_key_and_next_safe_nonce(connection, name);
  if (version.new_item) {
    if (row) return Recorded::kNameTaken;
    insert_item_row(connection, name, version, record);
  } else {
    if (!row || stored_key(row->key) != version.cipher.aes_key()) return Recorded::kRowGone;
    update_item_row(connection, name, version, record.file, row->next_safe_iv);
  }
  transaction.commit();
  return Recorded::kDone;
}

// The new version, encrypted into a pending file under counter values of its own, then recorded
// and put in place under the folder lock. A new item whose name another insertion took meanwhile
// becomes a new version of that item. Returns false, after the line that says so, when the
// item's row went away.
bool write_version(Connection& connection, const DataFolder& folder, std::string_view name, VersionContent& content,
                   const VersionRecord& record, bool updating) {
  for (;;) {
    std::optional<NewVersion> version;
    std::optional<PendingVersion> pending;
    {
      const FolderLock lock = folder.lock();
      recover_item(connection, folder, lock, name);
      const std::uint64_t bound = content.length_bound();
      std::optional<CipherHelper> cipher = updating ? reserve_next_version(connection, name, bound) : CipherHelper();
      if (!cipher) break;
      const Nonce iv = cipher->get_nonce();
      const std::optional<Nonce> reserved_end =
          updating ? std::optional<Nonce>(nonce_after(*cipher, bound)) : std::nullopt;
      version.emplace(NewVersion{!updating, std::move(*cipher), iv, reserved_end});
      pending.emplace(folder, lock, pending_tag(name, version->cipher.aes_key(), iv));
    }
    CipherHelper encrypting = version->cipher;
    const std::uint64_t length =
        content.encrypt(encrypting, [&](std::span<const std::uint8_t> bytes) { pending->write(bytes); });
    version->end = nonce_after(version->cipher, length);
    check_storable(version->end, name);
    pending->finish();

    const FolderLock lock = folder.lock();
    const Recorded recorded = record_version(connection, name, *version, record);
    if (recorded == Recorded::kDone) {
      pending->put_in_place(lock, name);
      return true;
    }
    if (recorded == Recorded::kRowGone) break;
    // The name was taken: this content becomes the next version of the item that took it.
    updating = true;
    content.restart();  // read again from its start
  }
  console::out() << "#Error entry does not exist (refresh_data) use insert_data instead\n";
  return false;
}

void print_insertion_header(std::string_view name, std::string_view folder, std::string_view file) {
  console::out() << "Insert new/update data:\n"
                 << "Name: " << internal::escape_for_console(name) << '\n'
                 << "Folder: " << internal::escape_for_console(folder) << '\n'
                 << "File: " << internal::escape_for_console(file) << '\n';
}

// data_exists() on `connection`.
bool item_row_exists(Connection& connection, std::string_view name) {
  return database_connection::query_one(connection, "SELECT 1 FROM data_owned WHERE name = ?", {std::string(name)})
      .has_value();
}

// Writes `content` as the next version of `name` (a new item if there is none) and records it.
bool insert_content(Connection& connection, std::string_view name, VersionContent& content, const std::string& file,
                    const std::optional<std::string>& rsa_pub_key, std::int64_t address_translation_file) {
  const DataFolder folder;
  folder.check_name_fits(name);
  return write_version(connection, folder, name, content, {file, address_translation_file, rsa_pub_key},
                       item_row_exists(connection, name));
}

// insert_our_data() after its header and the check of `name`, on `connection`.
bool insert_file_content(Connection& connection, std::string_view name, std::string_view filefolder,
                         std::string_view file, const std::optional<std::string>& rsa_pub_key,
                         std::int64_t address_translation_file) {
  const std::string folder_path = with_forward_slashes(filefolder);
  const std::string file_path = with_forward_slashes(file);
  const std::string content_path = source_path(folder_path, file_path);
  std::error_code error;
  if (!fs::exists(content_path, error)) {
    console::out() << "#Error: cannot find file " << internal::escape_for_console(content_path) << '\n';
    return false;
  }
  FileContent content(content_path);
  return insert_content(connection, name, content, file_path, rsa_pub_key, address_translation_file);
}

}  // namespace

bool insert_our_data(std::string_view name, std::string_view filefolder, std::string_view file,
                     const std::optional<std::string>& rsa_pub_key, std::int64_t address_translation_file) {
  print_insertion_header(name, filefolder, file);
  if (internal::refuse_item_name(name)) return false;
  Connection connection = database_connection::connect_node_database();
  return insert_file_content(connection, name, filefolder, file, rsa_pub_key, address_translation_file);
}

void recover_owned_data() {
  std::error_code error;
  // Without pending versions there is nothing to recover; the usual case costs one look.
  if (!fs::is_directory(pending_folder(), error) || fs::is_empty(pending_folder(), error)) return;
  if (!database_connection::database_exists()) return;
  Connection connection = database_connection::connect_node_database();
  const DataFolder folder;
  const FolderLock lock = folder.lock();
  recover_all(connection, folder, lock);
}

std::vector<fs::path> abandoned_pending_versions() {
  std::vector<fs::path> abandoned;
  std::error_code error;
  if (!fs::is_directory(pending_folder(), error)) return abandoned;
  for (fs::directory_iterator entry(pending_folder(), error), end; !error && entry != end; entry.increment(error)) {
    if (!parse_pending_name(entry->path().filename().string())) continue;
    // The lock taken to tell is released at once.
    if (internal::lock_if_abandoned(entry->path())) abandoned.push_back(entry->path());
  }
  if (error) internal::throw_file_error("cannot list", pending_folder(), error.value());
  return abandoned;
}

void insert_file(std::string_view data_name, std::string_view folder, std::string_view file_name,
                 std::int64_t address_translation_file) {
  // The key lookup and the insertion share one connection.
  Connection connection = database_connection::connect_node_database();
  const auto own_public_key = database_query::get_rsa_hex_keys(connection).second;
  print_insertion_header(data_name, folder, file_name);
  if (internal::refuse_item_name(data_name)) return;
  static_cast<void>(
      insert_file_content(connection, data_name, folder, file_name, own_public_key, address_translation_file));
}

void insert_folder(std::string_view data_name, std::string_view base_folder, std::string_view folder_to_add,
                   std::string_view regex, bool silent) {
  if (!silent) console::out() << "Insert folder: " << internal::escape_for_console(folder_to_add) << '\n';
  if (internal::refuse_item_name(data_name)) return;
  // The archive's name is only the item's original file name: no file of that name is made.
  const std::string archive_name = std::string(data_name) + ".tar.gz";
  const internal::Regex pattern(regex);
  ArchiveContent content(walk_folder(base_folder, std::string(folder_to_add), pattern, silent), archive_name);
  Connection connection = database_connection::connect_node_database();
  const auto own_public_key = database_query::get_rsa_hex_keys(connection).second;

  print_insertion_header(data_name, base_folder, archive_name);
  static_cast<void>(insert_content(connection, data_name, content, archive_name, own_public_key, 0));
}

std::optional<std::string> item_name_problem(std::string_view data_name) {
  return internal::item_name_problem(data_name);
}

bool data_exists(std::string_view data_name) {
  Connection connection = database_connection::connect_node_database();
  return item_row_exists(connection, data_name);
}

std::string chomp(std::string_view x) {
  if (x.ends_with("\r\n"))
    x.remove_suffix(2);
  else if (x.ends_with('\n') || x.ends_with('\r'))
    x.remove_suffix(1);
  return std::string(x);
}

cwd::cwd(const fs::path& path) : previous_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (previous_ < 0) internal::throw_file_error("cannot hold on to the working directory", ".");
  if (::chdir(path.c_str()) != 0) {
    const int reason = errno;
    static_cast<void>(::close(previous_));
    internal::throw_file_error("cannot enter", path, reason);
  }
}

cwd::~cwd() {
  // Nothing can be reported from here; the directory we came from is still open, so going back
  // fails only if it was removed.
  static_cast<void>(::fchdir(previous_));
  static_cast<void>(::close(previous_));
}

}  // namespace velquorra::insert_data
