// The setup tool as users get it: installed from this build with `cmake --install`, the way a
// package is made, into a private temporary tree.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/node_folder.hpp"

namespace velquorra::testing {

class InstalledTree {
 public:
  // Where the files go: below a prefix given on the command line (--prefix), or below the
  // configured prefix inside a staging folder (DESTDIR), as a package's files are unpacked.
  enum class Placement { kPrefix, kStaged };

  // Installs `components` of this build (the tool: launcher, tool and manual page; the runtime:
  // the node library when it is shared).
  explicit InstalledTree(const std::vector<std::string>& components = {"tool"},
                         Placement placement = Placement::kPrefix);
  InstalledTree(const InstalledTree&) = delete;
  InstalledTree& operator=(const InstalledTree&) = delete;

  // The installation prefix, inside a temporary folder of its own.
  [[nodiscard]] std::filesystem::path prefix() const { return prefix_; }
  [[nodiscard]] std::filesystem::path launcher() const;
  [[nodiscard]] std::filesystem::path tool() const;
  [[nodiscard]] std::filesystem::path manual_page() const;
  // Every file and symbolic link below the prefix, as paths relative to it.
  [[nodiscard]] std::set<std::string> files() const;

  // Moves the prefix with everything in it to the new folder `name` beside the tree's first
  // place; the accessors follow it.
  void move_to(const std::string& name);

  // The installed places, relative to the prefix.
  static std::filesystem::path launcher_path();
  static std::filesystem::path tool_path();
  static std::filesystem::path manual_page_path();

 private:
  TemporaryFolder root_;
  std::filesystem::path prefix_;
};

}  // namespace velquorra::testing
