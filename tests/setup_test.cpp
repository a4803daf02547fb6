/*
 * Checks that only the exact name "Windows" gets the .exe ending, while lower-case "windows" and
 * an empty name get the plain program name.
 */
#include "setup.hpp"

#include <gtest/gtest.h>

namespace velquorra::setup {
namespace {

TEST(NodeProgramNameTest, WindowsGetsTheExeName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Windows", "./qorv.exe"}, {"Linux", "./qorv"}, {"Darwin", "./qorv"}, {"windows", "./qorv"}, {"", "./qorv"}};
  for (const auto& [system, name] : cases) {
    SCOPED_TRACE(system);
    EXPECT_EQ(node_program_name(system), name);
  }
}

}  // namespace
}  // namespace velquorra::setup
