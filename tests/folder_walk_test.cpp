// The one folder walk under the storage accounting and the folder insertion.
#include "internal/folder_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "support/node_folder.hpp"
#include "velquorra/error.hpp"

namespace velquorra::internal {
namespace {

namespace fs = std::filesystem;
using Paths = std::multiset<std::string>;

class FolderWalkTest : public testing::NodeFolderTest {
 protected:
  // tree/{a, fifo, link_to_a -> a, dangling -> nowhere, link_to_sub -> sub, empty/, sub/b, sub/deeper/c}
  FolderWalkTest() {
    fs::create_directories("tree/sub/deeper");
    fs::create_directory("tree/empty");
    std::ofstream("tree/a") << "a";
    std::ofstream("tree/sub/b") << "b";
    std::ofstream("tree/sub/deeper/c") << "c";
    ::mkfifo("tree/fifo", 0600);
    fs::create_symlink("a", "tree/link_to_a");
    fs::create_symlink("nowhere", "tree/dangling");
    fs::create_symlink("sub", "tree/link_to_sub");
  }

  static Paths walk(const std::string& top, IfUnlistable mode) {
    Paths visited;
    walk_files(top, mode, [&](const std::string& path) { visited.insert(path); });
    return visited;
  }
};

Paths under(const std::string& prefix, std::initializer_list<const char*> names) {
  Paths paths;
  for (const char* name : names) paths.insert(prefix + name);
  return paths;
}

TEST_F(FolderWalkTest, VisitsEveryNonFolderOnceAndNeverFollowsALinkToAFolder) {
  const auto kTree = {"a", "fifo", "link_to_a", "dangling", "sub/b", "sub/deeper/c"};
  struct Case {
    const char* top;
    Paths expected;
  };
  const Case kCases[] = {
      {"tree", under("tree/", kTree)},
      {"tree/", under("tree/", kTree)},  // no doubled separator
      {"./tree", under("./tree/", kTree)},
      {"tree/link_to_sub", under("tree/link_to_sub/", {"b", "deeper/c"})},  // a linked top is listed
      {"tree/empty", {}},
      {"missing", {}},  // a missing top has no entries, in either mode
      {"tree/a", {}},   // and so has a top that is no folder
  };
  for (const IfUnlistable mode : {IfUnlistable::kThrow, IfUnlistable::kPassOver}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.top) + (mode == IfUnlistable::kThrow ? " (throw)" : " (pass over)"));
      EXPECT_EQ(walk(c.top, mode), c.expected);
    }
  }
}

TEST_F(FolderWalkTest, ASubfolderThatCannotBeListedIsPassedOverOrNamedInTheError) {
  struct Case {
    IfUnlistable mode;
    std::optional<std::string> error;  // nothing: the walk ends normally
  };
  const Case kCases[] = {
      {IfUnlistable::kPassOver, std::nullopt},
      {IfUnlistable::kThrow, "cannot list tree/gone: No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error.value_or("pass over"));
    fs::remove_all("tree/gone");
    fs::create_directories("tree/gone/inner");
    std::ofstream("tree/gone/inner/x") << "x";
    Paths visited;
    std::optional<std::string> error;
    try {
      // A folder's own entries are visited before its subfolders are entered, so removing
      // "tree/gone" from here makes it fail when its turn comes.
      walk_files("tree", c.mode, [&](const std::string& path) {
        visited.insert(path);
        fs::remove_all("tree/gone");
      });
    } catch (const FileError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(visited.count("tree/gone/inner/x"), 0u);
    EXPECT_EQ(visited.count("tree/a"), 1u);
  }
}

}  // namespace
}  // namespace velquorra::internal
