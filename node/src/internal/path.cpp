/*
 * Builds new path strings by plain text edits, without consulting the file system.
 */
#include "internal/path.hpp"

#include <algorithm>

namespace velquorra::internal {

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // "/" and "b" give "/b"; "" and "b" give "b".
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  joined += name;
  return joined;
}

std::string with_forward_slashes(std::string_view path) {
  std::string normalised(path);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  return normalised;
}

}  // namespace velquorra::internal
