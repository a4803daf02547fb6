// Paths as text, the way the node shows them in its lines and stores them in its tables.
#pragma once

#include <string>
#include <string_view>

namespace velquorra::internal {

// `folder` and `name` with one "/" between them: none is added when `folder` is empty or already
// ends with one. `name` is appended as it is, even when it is absolute.
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

// `path` with every backslash replaced by "/".
[[nodiscard]] std::string with_forward_slashes(std::string_view path);

}  // namespace velquorra::internal
