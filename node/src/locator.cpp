/*
 * Builds paths under the program folder: the one that was set, otherwise the folder of the running
 * executable, looked up again on every call while none is set.
 */
#include "velquorra/locator.hpp"

#include "internal/path.hpp"
#include "velquorra/error.hpp"

namespace velquorra::locator {
namespace {

// The program folder a host program or a test chose; empty means the executable's folder.
std::filesystem::path& chosen_module_path() {
  static std::filesystem::path folder;
  return folder;
}

std::filesystem::path executable_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw FileError("cannot find the running executable: " + error.message());
  return executable.parent_path();
}

}  // namespace

std::string module_path() {
  const std::filesystem::path& chosen = chosen_module_path();
  return chosen.empty() ? executable_folder().string() : chosen.string();
}

void set_module_path(const std::filesystem::path& folder) { chosen_module_path() = folder; }

// A relative local_path is joined to the folder, so "/srv/node" and "a/b" give "/srv/node/a/b"; an
// absolute one replaces the folder.
std::string create_path(std::string_view local_path) {
  return internal::with_forward_slashes((std::filesystem::path(module_path()) / local_path).string());
}

}  // namespace velquorra::locator
