/*
 * Creates uniquely named temporary folders and points the program folder and the process-wide
 * working directory at two of them for the length of a test.
 */
#include "support/node_folder.hpp"

#include <stdlib.h>

#include "support/capture.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::testing {

TemporaryFolder::TemporaryFolder() {
  // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "velquorra-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

NodeFolderTest::NodeFolderTest() : previous_working_directory_(std::filesystem::current_path()) {
  locator::set_module_path(program_folder());
  std::filesystem::current_path(working_directory());
}

NodeFolderTest::~NodeFolderTest() {
  // Both settings are restored before the member folders are destroyed and their contents removed.
  std::filesystem::current_path(previous_working_directory_);
  locator::set_module_path({});
}

void NodeFolderTest::create_node_database() {
  const CapturedOutput quiet;
  generate_database::create_software_database();
}

}  // namespace velquorra::testing
