// The space the node's data files take, and the owned item it offers a peer in exchange for
// storing the peer's file.
#include "velquorra/database_query/storage.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "database_query/columns.hpp"
#include "database_query/owned_file_size.hpp"
#include "internal/folder_walk.hpp"
#include "internal/item_name.hpp"
#include "velquorra/accept_swicharoo.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/fingers.hpp"
#include "velquorra/database_query/records.hpp"
#include "velquorra/database_query/registry.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
namespace fs = std::filesystem;

// The data folder as the walk names it, so that a file directly in it is "./data/<file>".
constexpr std::string_view kDataFolder = "./data/";
// Paths that begin with these twelve characters hold the node's own data. The test is on
// characters, not folder names: "./data/local2/x" and "./data/localnotes" are owned too.
constexpr std::string_view kOwnedPrefix = "./data/local";
constexpr std::string_view kMissingFileWarning = "#Warning: database contains missing file: ";
constexpr int kSwicharooAttempts = 49;

enum class DataKind { kShared, kOwned };

// The file's size in bytes; 0 for a symbolic link, and 0 after the missing-file warning when
// the file went away since its folder was listed.
std::int64_t counted_size(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    console::out() << kMissingFileWarning << path << '\n';
    return 0;
  }
  if (S_ISLNK(info.st_mode)) return 0;
  return info.st_size;
}

// Held at the largest 64-bit count: sparse files can claim nearly 2^63 bytes each, and a total
// that wrapped to a negative number would make a full disk look empty.
std::int64_t saturating_add(std::int64_t total, std::int64_t size) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  return size > kLargest - total ? kLargest : total + size;
}

std::int64_t data_total(DataKind kind) {
  std::int64_t total = 0;
  internal::walk_files(std::string(kDataFolder), internal::IfUnlistable::kPassOver, [&](const std::string& path) {
    if (path.starts_with(kOwnedPrefix) == (kind == DataKind::kOwned)) total = saturating_add(total, counted_size(path));
  });
  return total;
}

// The size of the file at `path` (a symbolic link is followed), or nothing when there is none.
std::optional<std::int64_t> existing_file_size(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

// The item's data file, relative to the folder that holds "data/". REQUIRES: `name` passed
// internal::item_name_error, so the path stays inside data/local.
std::string data_file_path(std::string_view name) { return "data/local/" + std::string(name) + ".aes"; }

// True when the item is worth offering to the node `other_node_id` (0: not registered): that
// node holds no finger of it and it wants more fingers than it has.
bool needs_finger_from(std::int64_t dataid, std::int64_t other_node_id) {
  if (get_finger(dataid, other_node_id) != 0) return false;
  const std::optional<std::int64_t> wanted = get_wanted_fingers(dataid);
  return wanted && *wanted > get_number_of_fingers(dataid);
}

// The size of the item's data file in the program folder; nothing, silently, when the file is
// missing or the item has no usable name.
std::optional<std::int64_t> program_data_file_size(const Value& name) {
  const std::optional<std::string> text = columns::optional_text(name);
  if (!text || internal::item_name_error(*text)) return std::nullopt;
  return existing_file_size(locator::create_path(data_file_path(*text)));
}

}  // namespace

std::int64_t get_shared_files_size() { return data_total(DataKind::kShared); }

std::int64_t get_owned_files_size() { return data_total(DataKind::kOwned); }

std::int64_t get_owned_file_size(std::int64_t dataid) { return owned_file_size(get_link_data_by_dataid(dataid).first); }

std::int64_t owned_file_size(const std::optional<std::string>& name) {
  if (!name) return 0;
  if (internal::refuse_item_name(*name)) return 0;
  // Resolved against the working directory, where the node program keeps "./data/".
  const std::string path = data_file_path(*name);
  if (const auto size = existing_file_size(path)) return *size;
  console::out() << kMissingFileWarning << path << '\n';
  return 0;
}

std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                            std::string_view other_rsa_pub_key,
                                                            std::string_view /*other_name*/) {
  const std::int64_t other_node_id = get_nodeid(other_rsa_pub_key);
  // Independent draws: an item may come up twice, and a suitable one may be missed.
  for (int attempt = 1; attempt <= kSwicharooAttempts; ++attempt) {
    const std::optional<Row> item = db::execute("SELECT id, name FROM data_owned ORDER BY RANDOM() LIMIT 1;").fetch_one();
    if (!item) return 0;
    const std::int64_t dataid = columns::integer((*item)[0], "data id");
    if (!needs_finger_from(dataid, other_node_id)) continue;
    const std::optional<std::int64_t> my_file_size = program_data_file_size((*item)[1]);
    if (!my_file_size) continue;
    if (accept_swicharoo::do_accept_swicharoo(*my_file_size, other_file_size, false)) return dataid;
  }
  return 0;
}

}  // namespace velquorra::database_query
