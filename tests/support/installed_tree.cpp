/*
 * Runs cmake --install once for each component into a temporary folder the object owns, then
 * builds the installed paths from prefix_ and compile-time relative locations. The constructor
 * settles prefix_ before installing and move_to changes it later, so the accessors and files()
 * follow the tree's present place. A component that fails to install throws, with the command's
 * output in the message.
 */
#include "support/installed_tree.hpp"

#include <stdexcept>

#include "support/process.hpp"

namespace velquorra::testing {

namespace fs = std::filesystem;

InstalledTree::InstalledTree(const std::vector<std::string>& components, Placement placement) {
  std::vector<std::string> environment;
  if (placement == Placement::kPrefix) {
    prefix_ = root_.path() / "prefix";
  } else {
    const fs::path staging = root_.path() / "staging";
    environment.push_back("DESTDIR=" + staging.string());
    // Joining an absolute path would discard staging, so its root is dropped first: /usr/local
    // becomes staging/usr/local.
    prefix_ = staging / fs::path(INSTALL_PREFIX).relative_path();
  }
  for (const std::string& component : components) {
    std::vector<std::string> arguments = {"--install", BUILD_FOLDER, "--component", component};
    if (placement == Placement::kPrefix) arguments.insert(arguments.end(), {"--prefix", prefix_.string()});
    const ProcessResult result = run_process(CMAKE_PROGRAM, arguments, root_.path(), environment);
    if (result.status != 0) {
      throw std::runtime_error("cmake --install of the component " + component + " failed: " + result.out + result.err);
    }
  }
}

fs::path InstalledTree::launcher() const { return prefix_ / launcher_path(); }
fs::path InstalledTree::tool() const { return prefix_ / tool_path(); }
fs::path InstalledTree::manual_page() const { return prefix_ / manual_page_path(); }

std::set<std::string> InstalledTree::files() const {
  std::set<std::string> result;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    // is_directory follows links, so a link to a folder needs the second test to be listed.
    if (!entry.is_directory() || entry.is_symlink()) result.insert(entry.path().lexically_relative(prefix_).string());
  }
  return result;
}

void InstalledTree::move_to(const std::string& name) {
  const fs::path moved = root_.path() / name;
  // A failed rename throws here and leaves prefix_ on the old place.
  fs::rename(prefix_, moved);
  prefix_ = moved;
}

fs::path InstalledTree::launcher_path() { return fs::path(INSTALL_BINDIR) / "velquorra-setup"; }
fs::path InstalledTree::tool_path() { return fs::path(INSTALL_LIBEXECDIR) / "velquorra" / "setup"; }
fs::path InstalledTree::manual_page_path() { return fs::path(INSTALL_MANDIR) / "man1" / "velquorra-setup.1"; }

}  // namespace velquorra::testing
