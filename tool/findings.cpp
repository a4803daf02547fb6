#include "findings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "velquorra/address_registry.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/keys.hpp"
#include "velquorra/locator.hpp"
#include "velquorra/secret.hpp"
#include "velquorra/value.hpp"

namespace velquorra::tool {
namespace {

namespace fs = std::filesystem;
namespace db = database_connection;

constexpr std::string_view kDatabase = "ostrelle.db";
constexpr std::string_view kSecretKeyFile = "secret_key";
constexpr std::string_view kPublicKeyFile = "public_key";
constexpr std::string_view kRepair = "run velquorra check --repair";
// An encrypted data file starts with its 8 random bytes, whatever its content.
constexpr std::int64_t kSmallestDataFile = 8;

// One finding: "<what>: <problem> — <what to do>", the parts as printable text.
std::string finding(std::string_view what, std::string_view problem, std::string_view remedy) {
  return console::escaped(what) + ": " + std::string(problem) + " \u2014 " + std::string(remedy);
}

// `path` relative to the node folder, as the findings name files.
std::string in_folder(const fs::path& path) { return path.lexically_relative(locator::module_path()).string(); }

// The permission bits of `mode` as four octal digits, as chmod takes them ("0644").
std::string octal_mode(mode_t mode) {
  std::string digits(4, '0');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    digits[digits.size() - 1 - i] = static_cast<char>('0' + ((mode >> (3 * i)) & 07U));
  }
  return digits;
}

// The first entry of the integrity check's verdict, on one line, or nothing when it is "ok".
std::optional<std::string> integrity_problem(db::Connection& connection) {
  const std::optional<Row> verdict = connection.execute("PRAGMA integrity_check").fetch_one();
  const std::string text = verdict && !verdict->empty() ? to_text(verdict->front()) : std::string("no verdict");
  if (text == "ok") return std::nullopt;
  // SQLite's verdict may span lines; a finding is one.
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

void find_schema_problems(db::Connection& connection, std::vector<std::string>& found) {
  for (const std::string& table : generate_database::missing_tables(connection)) {
    found.push_back(finding(kDatabase, "lacks the table " + table, kRepair));
  }
  for (const std::string& setting : generate_database::missing_default_settings(connection)) {
    const std::string_view entry = setting;
    const std::size_t space = entry.find(' ');
    const std::string table(entry.substr(0, space));
    const std::string name(entry.substr(space + 1));
    std::string problem = "lacks the default setting ";
    problem.append(name).append(" in ").append(table);
    std::string remedy = "set it again with ./qorv -p ";
    remedy.append(name).append(" VALUE");
    found.push_back(finding(kDatabase, problem, remedy));
  }
}

// The stored pair, when there is exactly one; a finding otherwise.
struct StoredPair {
  SecretText private_hex;
  std::string public_hex;
};

std::optional<StoredPair> stored_pair(db::Connection& connection, std::vector<std::string>& found) {
  const std::optional<Row> count = connection.execute("SELECT COUNT(*) FROM rsa").fetch_one();
  const std::string pairs = count ? to_text(count->front()) : std::string("0");
  if (pairs == "0") {
    found.push_back(finding(kDatabase, "holds no key pair", "run velquorra-setup in the node folder"));
    return std::nullopt;
  }
  if (pairs != "1") {
    found.push_back(finding(kDatabase, "holds " + pairs + " key pairs",
                            "keep only the newest, which the node uses, in the table rsa"));
  }
  std::optional<SecretText> private_hex;
  const std::optional<Row> row =
      connection.execute("SELECT pubkey, privkey FROM rsa ORDER BY id DESC LIMIT 1").fetch_one(1, private_hex);
  return StoredPair{private_hex.value_or(SecretText{}), row ? to_text(row->front()) : std::string()};
}

// True when the private part of `pair` is a valid key whose public half is the stored public key.
bool pair_matches(const StoredPair& pair) {
  try {
    const PrivateKey private_key = PrivateKey::from_hex(pair.private_hex);
    return private_key.is_consistent() && private_key.public_key() == PublicKey::from_hex(pair.public_hex);
  } catch (const CryptoError&) {
    return false;
  }
}

// Compares the key file `name`, when there is one, with the stored text `stored`.
void compare_key_file(std::string_view name, std::string_view stored, std::string_view part,
                      std::vector<std::string>& found) {
  std::optional<std::string> content;
  try {
    content = files::read_small_file_if_exists(name, files::kMaxKeyFileSize);
  } catch (const Error& error) {
    found.push_back(finding(name, console::escaped(error.what()), "move it aside and run velquorra-setup"));
    return;
  }
  if (!content) return;
  std::string& text = *content;
  const bool equal = insert_data::chomp(text) == stored;
  detail::cleanse(text.data(), text.size());
  if (!equal) {
    found.push_back(finding(name, "differs from the " + std::string(part) + " in ostrelle.db",
                            "move it aside; velquorra-setup writes it again from the database"));
  }
}

void find_key_problems(db::Connection& connection, std::vector<std::string>& found) {
  const std::optional<StoredPair> pair = stored_pair(connection, found);
  if (!pair) return;
  if (!pair_matches(*pair)) {
    found.push_back(finding(kDatabase, "its private key does not match its public key",
                            "restore the key pair from the key files with velquorra-setup"));
  }
  compare_key_file(kSecretKeyFile, pair->private_hex, "private key", found);
  compare_key_file(kPublicKeyFile, pair->public_hex, "public key", found);
}

// The owned items' names, in the order of their ids.
std::vector<std::string> owned_names(db::Connection& connection) {
  std::vector<std::string> names;
  for (const Row& row : connection.execute("SELECT name FROM data_owned ORDER BY id").fetch_all()) {
    names.push_back(to_text(row.front()));
  }
  return names;
}

void find_data_file_problems(const std::vector<std::string>& names, std::vector<std::string>& found) {
  for (const std::string& name : names) {
    if (insert_data::item_name_problem(name)) {
      found.push_back(
          finding("owned item " + name, "its name is not a plain file name", "remove its row from data_owned"));
      continue;
    }
    const std::string file = "data/local/" + name + ".aes";
    std::error_code error;
    const std::uintmax_t size = fs::file_size(fs::path(locator::module_path()) / file, error);
    if (error) {
      found.push_back(finding(file, "missing for the owned item " + console::escaped(name),
                              "insert the item again, or remove its row from data_owned"));
    } else if (static_cast<std::int64_t>(size) < kSmallestDataFile) {
      found.push_back(finding(file, "holds " + std::to_string(size) + " bytes, fewer than the 8 of any data file",
                              "insert the item again"));
    }
  }
}

// The checks that read the node database, on one read-only connection.
void find_database_problems(std::vector<std::string>& found) {
  std::optional<db::Connection> connection = db::open_read_only(db::get_database_file_path());
  if (!connection) {
    found.push_back(finding(kDatabase, "cannot be opened", "restore it from a backup"));
    return;
  }
  try {
    if (const std::optional<std::string> damage = integrity_problem(*connection)) {
      found.push_back(finding(kDatabase, "is damaged: " + console::escaped(*damage), "restore it from a backup"));
      return;
    }
    find_schema_problems(*connection, found);
    find_key_problems(*connection, found);
    find_data_file_problems(owned_names(*connection), found);
  } catch (const DatabaseError& error) {
    found.push_back(
        finding(kDatabase, "cannot be read: " + console::escaped(error.what()), "restore it from a backup"));
  }
}

// A file that must be its owner's alone: a finding when group or others may read or write it.
void require_owner_only(std::string_view name, std::string_view remedy, std::vector<std::string>& found) {
  struct stat info {};
  if (::lstat(std::string(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  found.push_back(finding(name, "can be read by other users (mode " + octal_mode(info.st_mode) + ")", remedy));
}

void find_mode_problems(std::vector<std::string>& found) {
  require_owner_only(kDatabase, "run chmod 600 ostrelle.db, or velquorra check --repair", found);
  require_owner_only(kSecretKeyFile, "run chmod 600 secret_key", found);
}

void find_leftovers(std::vector<std::string>& found) {
  for (const fs::path& pending : insert_data::abandoned_pending_versions()) {
    found.push_back(finding(in_folder(pending), "abandoned pending version of an owned item", kRepair));
  }
  for (const std::string_view target : {kDatabase, kSecretKeyFile, kPublicKeyFile}) {
    for (const fs::path& temporary : files::abandoned_temporaries(fs::path(locator::module_path()) / target)) {
      found.push_back(finding(in_folder(temporary), "abandoned temporary file", kRepair));
    }
  }
}

void find_translation_file_problems(std::vector<std::string>& found) {
  const fs::path folder = fs::path(locator::module_path()) / "trans";
  std::error_code error;
  std::vector<std::string> files;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().extension() == ".atf") files.push_back("trans/" + entry->path().filename().string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::optional<std::string> problem = address_registry::check_translation_file(file);
    if (!problem) continue;
    // The library's line names the file first, as the finding does already.
    const std::string named = "address translation file " + console::escaped(file) + ' ';
    if (problem->starts_with(named)) problem->erase(0, named.size());
    found.push_back(finding(file, *problem, "move it aside; the node writes it again when the item's holders change"));
  }
}

}  // namespace

std::vector<std::string> find_problems() {
  std::vector<std::string> found;
  find_database_problems(found);
  find_mode_problems(found);
  find_leftovers(found);
  find_translation_file_problems(found);
  return found;
}

}  // namespace velquorra::tool
