#include "internal/folder_walk.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/path.hpp"
#include "internal/text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::internal {
namespace {

namespace fs = std::filesystem;

// What one folder holds: the paths of its non-folders and of the folders to enter next.
struct FolderListing {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

// The folder's listing, or the error that stopped it.
FolderListing list_folder(const std::string& folder, std::error_code& error) {
  FolderListing listing;
  fs::directory_iterator entry(folder, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    std::string path = join_path(folder, entry->path().filename().native());
    std::error_code ignored;
    if (!entry->is_directory(ignored)) {
      listing.files.push_back(std::move(path));
    } else if (!entry->is_symlink(ignored)) {
      listing.folders.push_back(std::move(path));
    }
  }
  return listing;
}

bool is_missing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace

void walk_files(const std::string& top, IfUnlistable if_unlistable,
                const std::function<void(const std::string&)>& visit) {
  std::vector<std::string> pending{top};
  for (bool at_top = true; !pending.empty(); at_top = false) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    FolderListing listing = list_folder(folder, error);
    // A folder passed over counts as empty; otherwise what was listed before a failure is met.
    if (error && if_unlistable == IfUnlistable::kPassOver) continue;
    for (const std::string& path : listing.files) visit(path);
    if (error) {
      if (at_top && is_missing(error)) continue;
      throw FileError("cannot list " + escape_for_console(folder) + ": " + error.message());
    }
    // Reversed onto the stack, so that the subfolders are entered in the order they were listed.
    std::move(listing.folders.rbegin(), listing.folders.rend(), std::back_inserter(pending));
  }
}

}  // namespace velquorra::internal
