// The walk through a folder tree that both the insertion of folders and the storage accounting use.
#pragma once

#include <functional>
#include <string>

namespace velquorra::internal {

// What a walk does with a folder that it cannot list.
enum class IfUnlistable {
  kPassOver,  // the folder counts as empty
  kThrow,     // the entries listed before the failure are visited, then FileError names the folder
};

// Calls `visit` with the path of every entry under `top` that is not a folder, from the top down:
// a folder's own entries, in listing order, before those of its subfolders, which are entered in
// listing order. A path is its folder's path and the entry's name joined by join_path, so the
// paths begin with `top` as given. Symbolic links to folders are neither entered nor visited; an
// entry that cannot be examined counts as no folder. A `top` that does not exist or is no folder
// has no entries; any other folder that cannot be listed is handled as `if_unlistable` says.
void walk_files(const std::string& top, IfUnlistable if_unlistable,
                const std::function<void(const std::string&)>& visit);

}  // namespace velquorra::internal
