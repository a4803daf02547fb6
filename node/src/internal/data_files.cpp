#include "internal/data_files.hpp"

#include <sys/stat.h>

#include <limits>
#include <ostream>

#include "internal/folder_walk.hpp"
#include "internal/item_name.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"

namespace velquorra::internal {
namespace {

// The data folder as the walk names it, so that a file directly in it is "./data/<file>".
constexpr std::string_view kDataFolder = "./data/";
// Paths that begin with these twelve characters, the owned data folder as the walk names it, hold
// the node's own data.
constexpr std::string_view kOwnedPrefix = "./data/local";
constexpr std::string_view kDataFileSuffix = ".aes";
constexpr std::string_view kMissingFileWarning = "#Warning: database contains missing file: ";

enum class DataKind { kShared, kOwned };

void warn_missing_file(const std::string& path) {
  console::out() << kMissingFileWarning << escape_for_console(path) << '\n';
}

// The file's size in bytes; 0 for a symbolic link, and 0 after the missing-file warning when
// the file went away since its folder was listed.
std::int64_t counted_size(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    warn_missing_file(path);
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
  walk_files(std::string(kDataFolder), IfUnlistable::kPassOver, [&](const std::string& path) {
    if (path.starts_with(kOwnedPrefix) == (kind == DataKind::kOwned)) total = saturating_add(total, counted_size(path));
  });
  return total;
}

}  // namespace

std::string data_file_name(std::string_view name) {
  std::string file_name(name);
  file_name += kDataFileSuffix;
  return file_name;
}

std::string data_file_path(std::string_view name) {
  std::string path(kOwnedDataFolder);
  path += '/';
  path += data_file_name(name);
  return path;
}

std::optional<std::int64_t> existing_file_size(const std::string& path) {
  // A regular file's size, the link followed, as std::filesystem::file_size gives it, without
  // taking the path apart first.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

std::int64_t shared_files_size() { return data_total(DataKind::kShared); }

std::int64_t owned_files_size() { return data_total(DataKind::kOwned); }

std::int64_t owned_file_size(const std::optional<std::string>& name) {
  OwnedFileSizes sizes;
  return name ? sizes.size_of(*name) : 0;
}

std::int64_t OwnedFileSizes::size_of(std::string_view name) {
  if (refuse_item_name(name)) return 0;
  // Resolved against the working directory, where the node program keeps "./data/".
  path_.assign(kOwnedDataFolder);
  path_ += '/';
  path_ += name;
  path_ += kDataFileSuffix;
  if (const auto size = existing_file_size(path_)) return *size;
  warn_missing_file(path_);
  return 0;
}

}  // namespace velquorra::internal
