#include "insert_data/recovery.hpp"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "insert_data/stored_values.hpp"
#include "internal/columns.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"

namespace velquorra::insert_data {
namespace {

namespace fs = std::filesystem;
using database_connection::Connection;
using encryption::Nonce;

// A pending version whose insertion has ended without finishing it, locked by us now.
struct AbandonedVersion {
  fs::path path;
  PendingTag tag;
  internal::FileDescriptor held;
};

// What an item's row says of its current version.
struct RecordedVersion {
  std::string name;
  std::optional<PendingTag> tag;  // nothing when the row holds no usable key or iv
};

// The abandoned pending versions, of the item with digest `only_item` or of all.
std::vector<AbandonedVersion> abandoned_versions(const DataFolder& folder, std::optional<std::string> only_item) {
  std::vector<AbandonedVersion> found;
  std::error_code error;
  for (fs::directory_iterator entry(folder.pending(), error), end; !error && entry != end; entry.increment(error)) {
    std::optional<PendingTag> tag = parse_pending_name(entry->path().filename().string());
    if (!tag || (only_item && tag->item != *only_item)) continue;
    std::optional<internal::FileDescriptor> held = internal::lock_if_abandoned(entry->path());
    if (held) found.push_back({entry->path(), std::move(*tag), std::move(*held)});
  }
  if (error) internal::throw_file_error("cannot list", folder.pending(), error.value());
  return found;
}

// An item's row as far as its current version goes, as these SELECTs read it.
constexpr std::string_view kVersionOfItem = "SELECT name, key, iv FROM data_owned WHERE name = ?";
constexpr std::string_view kVersionsInIdOrder = "SELECT name, key, iv FROM data_owned ORDER BY id";

struct VersionRow {
  Value name;
  Value key;
  Value iv;
};

VersionRow read_version_row(Row row) {
  auto [name, key, iv] = internal::columns::read_row<Value, Value, Value>(std::move(row), {"name", "key", "iv"});
  return {std::move(name), std::move(key), std::move(iv)};
}

// What the row says of the item's current version. A key that is no hex text, or no usable iv,
// names no version: none can be the recorded one.
RecordedVersion recorded_version(const VersionRow& row) {
  RecordedVersion recorded{to_text(row.name), std::nullopt};
  const std::optional<Bytes> key = parse_stored_key(row.key);
  const std::optional<Nonce> iv = stored_nonce(row.iv);
  if (key && iv) recorded.tag = pending_tag(recorded.name, *key, *iv);
  return recorded;
}

void put_in_place(const DataFolder& folder, const fs::path& pending, std::string_view name) {
  const fs::path target = folder.data_file(name);
  if (::rename(pending.c_str(), target.c_str()) != 0) {
    internal::throw_file_error(
        "cannot put the recorded version of " + internal::escape_for_console(target.string()) + " in place from",
        pending);
  }
  folder.sync_local();
}

void discard(const fs::path& pending) {
  if (::unlink(pending.c_str()) != 0 && errno != ENOENT) internal::throw_file_error("cannot remove", pending);
}

// Ends the abandoned versions of one item: the recorded one goes in place, every other goes.
// `recorded` is nothing when the item has no row; `name` is then what is known of it.
void resolve(const DataFolder& folder, const std::vector<AbandonedVersion*>& versions,
             const std::optional<RecordedVersion>& recorded, std::string_view name) {
  bool completed = false;
  for (AbandonedVersion* version : versions) {
    if (recorded && recorded->tag == version->tag) {
      put_in_place(folder, version->path, recorded->name);
      completed = true;
    } else {
      discard(version->path);
    }
  }
  auto& out = console::out();
  if (completed) {
    out << "#Warning: the interrupted insertion of " << name << " was completed: its recorded version is in place\n";
  } else if (recorded) {
    out << "#Warning: the interrupted insertion of " << name << " was undone: the item keeps its previous version\n";
  } else {
    out << "#Warning: the interrupted insertion of the new item " << name << " was undone\n";
  }
}

std::optional<RecordedVersion> read_recorded_version(Connection& connection, std::string_view name) {
  std::optional<Row> row = connection.execute(kVersionOfItem, {std::string(name)}).fetch_one();
  if (!row) return std::nullopt;
  return recorded_version(read_version_row(std::move(*row)));
}

}  // namespace

void recover_item(Connection& connection, const DataFolder& folder, const FolderLock& /*lock*/, std::string_view name) {
  std::vector<AbandonedVersion> abandoned = abandoned_versions(folder, item_digest(name));
  if (abandoned.empty()) return;
  std::vector<AbandonedVersion*> versions;
  versions.reserve(abandoned.size());
  for (AbandonedVersion& version : abandoned) versions.push_back(&version);
  resolve(folder, versions, read_recorded_version(connection, name), name);
}

void recover_all(Connection& connection, const DataFolder& folder, const FolderLock& /*lock*/) {
  std::vector<AbandonedVersion> abandoned = abandoned_versions(folder, std::nullopt);
  if (abandoned.empty()) return;
  std::map<std::string, std::vector<AbandonedVersion*>> by_item;  // item digest -> its versions
  for (AbandonedVersion& version : abandoned) by_item[version.tag.item].push_back(&version);

  // Items with a row, in the order of their ids; then those without one.
  database_connection::Statement rows = connection.execute(kVersionsInIdOrder);
  while (!by_item.empty()) {
    std::optional<Row> row = rows.fetch_one();
    if (!row) break;
    const VersionRow version = read_version_row(std::move(*row));
    const auto* name = std::get_if<std::string>(&version.name);
    const auto found = name != nullptr ? by_item.find(item_digest(*name)) : by_item.end();
    if (found == by_item.end()) continue;
    const RecordedVersion recorded = recorded_version(version);
    resolve(folder, found->second, recorded, recorded.name);
    by_item.erase(found);
  }
  for (const auto& [digest, versions] : by_item) {
    resolve(folder, versions, std::nullopt, "(" + versions.front()->path.filename().string() + ")");
  }
}

}  // namespace velquorra::insert_data
