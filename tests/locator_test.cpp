/*
 * Checks how the program folder is chosen and how local paths are joined to it. The folder given
 * to set_module_path is process-wide state that both module_path and create_path answer from, so
 * the fixture clears it after each test.
 */
#include "velquorra/locator.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velquorra::locator {
namespace {

class LocatorTest : public ::testing::Test {
 protected:
  // The empty path brings back the executable's own folder, even when a test stopped early at a
  // failure.
  ~LocatorTest() override { set_module_path({}); }
};

TEST_F(LocatorTest, ModulePathIsTheFolderOfTheRunningExecutable) {
  EXPECT_TRUE(std::filesystem::equivalent(module_path(), TEST_BINARY_FOLDER)) << module_path();
}

TEST_F(LocatorTest, ChosenProgramFolderReplacesTheExecutablesUntilCleared) {
  set_module_path("/srv/node");
  EXPECT_EQ(module_path(), "/srv/node");
  set_module_path({});
  EXPECT_TRUE(std::filesystem::equivalent(module_path(), TEST_BINARY_FOLDER)) << module_path();
}

TEST_F(LocatorTest, CreatePathJoinsAndTurnsEveryBackslashIntoASlash) {
  struct Case {
    const char* program_folder;
    const char* local_path;
    const char* expected;
  };
  // The third row has a backslash in the program folder, so the whole joined path is converted.
  constexpr Case kCases[] = {
      {"/srv/node", "data/local/item.aes", "/srv/node/data/local/item.aes"},
      {"/srv/node", "data\\local\\item.aes", "/srv/node/data/local/item.aes"},
      {"/srv/no\\de", "trans\\a_tr.atf", "/srv/no/de/trans/a_tr.atf"},
      {"/srv/node", "", "/srv/node/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.program_folder) + " + " + c.local_path);
    set_module_path(c.program_folder);
    EXPECT_EQ(create_path(c.local_path), c.expected);
  }
}

}  // namespace
}  // namespace velquorra::locator
