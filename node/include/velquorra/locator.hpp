/// @file
/// The program folder: where the node's executable lives, and so its database and data files.
///
/// Shared with the rest of the process: the program folder itself, one for the whole process. The
/// library is meant for one thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "velquorra/export.hpp"

/// The program folder, and paths within it.
namespace velquorra::locator {

/// The program folder: the directory of the running executable, unless a host program or a
/// test chose another with set_module_path.
///
/// Throws FileError when the running executable cannot be found.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string module_path();

/// Makes `folder` the program folder of this process from now on.
///
/// An empty path restores the directory of the running executable.
VELQUORRA_NODE_EXPORT void set_module_path(const std::filesystem::path& folder);

/// The program folder joined with `local_path`, with every backslash of the whole result
/// (the program folder included) replaced by "/".
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string create_path(std::string_view local_path);

}  // namespace velquorra::locator
