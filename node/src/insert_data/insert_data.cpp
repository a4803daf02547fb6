#include "velquorra/insert_data.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <ostream>
#include <utility>

#include "insert_data/folder_archive.hpp"
#include "insert_data/stream_encryption.hpp"
#include "internal/file_descriptor.hpp"
#include "internal/folder_walk.hpp"
#include "internal/hex.hpp"
#include "internal/item_name.hpp"
#include "internal/path.hpp"
#include "internal/regex.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using database_connection::Connection;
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
  auto row = connection.execute("SELECT key, next_safe_iv FROM data_owned WHERE NAME = ?", {std::string(name)})
                 .fetch_one();
  if (!row) return std::nullopt;
  const auto* key_text = std::get_if<std::string>(&(*row)[0]);
  Bytes key = internal::hex_decode(key_text != nullptr ? chomp(*key_text) : std::string());
  // An item without a key cannot have a next version: an empty key would make the cipher draw a
  // fresh one that nobody stores, and the version could never be read.
  if (key.empty()) throw DatabaseError("owned item " + std::string(name) + " has no stored key");
  const Value& next_safe_iv = (*row)[1];
  Nonce nonce;
  if (const auto* number = std::get_if<std::int64_t>(&next_safe_iv); number != nullptr && *number >= 0) {
    nonce = static_cast<Nonce>(*number);
  } else if (const auto* text = std::get_if<std::string>(&next_safe_iv)) {
    nonce = encryption::nonce_from_decimal(*text);
  } else {
    throw DatabaseError("owned item " + std::string(name) + " has no valid next_safe_iv: " + to_text(next_safe_iv));
  }
  return CipherHelper(std::move(key), nonce);
}

// "data/local" under the program folder, created when missing.
fs::path local_data_folder() {
  const fs::path folder = fs::path(locator::module_path()) / "data" / "local";
  std::error_code error;
  // False also when the folder was there already; only the error tells a failure.
  static_cast<void>(fs::create_directories(folder, error));
  if (error) internal::throw_file_error("cannot create", folder, error.value());
  return folder;
}

// The database keeps nonces as 64-bit integers; a larger one would come back altered.
void check_storable(Nonce nonce, std::string_view name) {
  if (nonce > static_cast<Nonce>(std::numeric_limits<std::int64_t>::max())) {
    throw DatabaseError("owned item " + std::string(name) + " has used up the nonces the database can store");
  }
}

void record_new_version(Connection& connection, std::string_view name, const std::string& file, Nonce used,
                        Nonce next_safe) {
  connection.run(
      "UPDATE data_owned SET data_version=data_version+1, originalfilename = ?, iv = ?, next_safe_iv = ? WHERE "
      "name = ? ;",
      {file, encryption::to_decimal(used), encryption::to_decimal(next_safe), std::string(name)});
}

void record_new_item(Connection& connection, std::string_view name, std::int64_t address_translation_file,
                     const std::string& file, const CipherHelper& cipher, Nonce used, Nonce next_safe,
                     const std::optional<std::string>& rsa_pub_key) {
  connection.run(
      "INSERT INTO data_owned(NAME, address_translation_file, ORIGINALFILENAME, key, iv, next_safe_iv, "
      "PUBKEY)VALUES(?, ?, ?, ?, ?, ?, ?);",
      {std::string(name), address_translation_file, file, internal::hex_encode(cipher.aes_key()),
       encryption::to_decimal(used), encryption::to_decimal(next_safe), rsa_pub_key ? Value(*rsa_pub_key) : Value()});
}

std::string member_name_for(const std::string& path) {
  return path.substr(std::min(path.find_first_not_of('/'), path.size()));
}

// Writes the archive of the matching files under `folder_to_add` at `archive_name`, relative to
// the working directory.
void write_folder_archive(const std::string& archive_name, const std::string& folder_to_add,
                          const internal::Regex& pattern, bool silent) {
  FolderArchive archive(archive_name);
  internal::walk_files(folder_to_add, internal::IfUnlistable::kThrow, [&](const std::string& path) {
    const bool matches = pattern.search(path);
    if (!silent) console::out() << (matches ? "# ADD: " : "# SKIP: ") << path << '\n';
    if (matches) archive.add(path, member_name_for(path));
  });
  archive.close();
}

}  // namespace

bool insert_our_data(std::string_view name, std::string_view filefolder, std::string_view file,
                     const std::optional<std::string>& rsa_pub_key, std::int64_t address_translation_file) {
  console::out() << "Insert new/update data:\n"
                 << "Name: " << name << '\n'
                 << "Folder: " << filefolder << '\n'
                 << "File: " << file << '\n';
  if (internal::refuse_item_name(name)) return false;
  const std::string folder_path = with_forward_slashes(filefolder);
  const std::string file_path = with_forward_slashes(file);
  Connection connection = database_connection::connect_node_database();

  const std::string content_path = source_path(folder_path, file_path);
  std::error_code error;
  if (!fs::exists(content_path, error)) {
    console::out() << "#Error: cannot find file " << content_path << '\n';
    return false;
  }
  ContentFile content(content_path);

  const bool updating = data_exists(name);
  std::optional<CipherHelper> cipher;
  if (updating) {
    cipher = cipher_for_next_version(connection, name);
    if (!cipher) {
      console::out() << "#Error entry does not exist (refresh_data) use insert_data instead\n";
      return false;
    }
  } else {
    cipher.emplace();
  }
  const Nonce used = cipher->get_nonce();

  // The new version waits beside the current data file until its row is committed; any failure
  // before that removes it and leaves file and row as they were.
  files::ReplacementFile data_file(local_data_folder() / (std::string(name) + ".aes"), files::kReadableByAllMode);
  encrypt_file(content, *cipher, data_file);
  const Nonce next_safe = cipher->get_nonce();
  check_storable(next_safe, name);
  data_file.finish();

  if (updating) {
    record_new_version(connection, name, file_path, used, next_safe);
  } else {
    record_new_item(connection, name, address_translation_file, file_path, *cipher, used, next_safe, rsa_pub_key);
  }
  connection.commit();
  // The row now describes the new version: should the rename fail, its content must survive.
  data_file.commit(files::ReplacementFile::IfRenameFails::kKeep);
  return true;
}

void insert_file(std::string_view data_name, std::string_view folder, std::string_view file_name,
                 std::int64_t address_translation_file) {
  const auto own_public_key = database_query::get_rsa_hex_keys().second;
  static_cast<void>(insert_our_data(data_name, folder, file_name, own_public_key, address_translation_file));
}

void insert_folder(std::string_view data_name, std::string_view base_folder, std::string_view folder_to_add,
                   std::string_view regex, bool silent) {
  if (!silent) console::out() << "Insert folder: " << folder_to_add << '\n';
  if (internal::refuse_item_name(data_name)) return;
  const std::string archive_name = std::string(data_name) + ".tar.gz";
  const internal::Regex pattern(regex);
  {
    const cwd in_base_folder{fs::path(base_folder)};
    write_folder_archive(archive_name, std::string(folder_to_add), pattern, silent);
  }
  const auto own_public_key = database_query::get_rsa_hex_keys().second;
  static_cast<void>(insert_our_data(data_name, base_folder, archive_name, own_public_key, 0));

  const std::string archive_path = with_forward_slashes(join_path(base_folder, archive_name));
  if (::unlink(archive_path.c_str()) != 0 && errno != ENOENT) {
    internal::throw_file_error("cannot remove", archive_path);
  }
}

bool data_exists(std::string_view data_name) {
  return database_connection::query_one("SELECT 1 FROM data_owned WHERE name = ?", {std::string(data_name)})
      .has_value();
}

std::string chomp(std::string_view x) {
  if (x.ends_with("\r\n")) x.remove_suffix(2);
  else if (x.ends_with('\n') || x.ends_with('\r')) x.remove_suffix(1);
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
