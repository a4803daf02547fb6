// Where the node keeps the data files of its owned items, and the space the files under "./data/"
// take: the one place that knows "data/local/<name>.aes", for insertion, the storage accounting,
// the reports and the swicharoo policy alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquorra::internal {

// The folder of the owned items' data files, relative to the folder that holds "data/".
inline constexpr std::string_view kOwnedDataFolder = "data/local";

// The name of an owned item's data file, "<name>.aes".
// REQUIRES: item_name_error(name) is nothing, so that the file stays in its folder.
[[nodiscard]] std::string data_file_name(std::string_view name);

// The owned item's data file relative to the folder that holds "data/": "data/local/<name>.aes".
// REQUIRES: as data_file_name.
[[nodiscard]] std::string data_file_path(std::string_view name);

// The size of the file at `path` (a symbolic link is followed), or nothing when there is none.
[[nodiscard]] std::optional<std::int64_t> existing_file_size(const std::string& path);

// Total bytes of the files under "./data/" (working directory) whose path, as the walk forms it,
// does not begin with "./data/local": the data the node stores for peers. The test is on
// characters, not folder names: "./data/local2/x" is owned data too. Symbolic links are neither
// counted nor entered, a missing "./data/" gives 0, a file gone since its folder was listed
// counts 0 after the missing-file warning, and the total stops at the largest 64-bit count.
[[nodiscard]] std::int64_t shared_files_size();

// The same for the paths that begin with "./data/local": the node's own data.
[[nodiscard]] std::int64_t owned_files_size();

// Bytes of "data/local/<name>.aes" in the working directory: 0 for an item without a name; 0
// after its "#Error" line for a name that is not one plain file name; 0 after the missing-file
// warning when the file is not there.
[[nodiscard]] std::int64_t owned_file_size(const std::optional<std::string>& name);

// owned_file_size for the items of a report, one after another, all built in one path buffer.
class OwnedFileSizes {
 public:
  // owned_file_size(name) for an item with a name.
  [[nodiscard]] std::int64_t size_of(std::string_view name);

 private:
  std::string path_;
};

}  // namespace velquorra::internal
