// Gives each test its own program folder and working directory, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace velquorra::testing {

// A fresh temporary folder, removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Fixture: a program folder (where the node database lives) and a separate working directory
// (where key files and "trans" live), both new for every test. The previous program folder and
// working directory come back after the test.
class NodeFolderTest : public ::testing::Test {
 protected:
  NodeFolderTest();
  ~NodeFolderTest() override;

  [[nodiscard]] const std::filesystem::path& program_folder() const { return program_folder_.path(); }
  [[nodiscard]] const std::filesystem::path& working_directory() const { return working_directory_.path(); }
  [[nodiscard]] std::filesystem::path database_path() const { return program_folder() / "ostrelle.db"; }

  // Creates the node database quietly.
  void create_node_database();

 private:
  TemporaryFolder program_folder_;
  TemporaryFolder working_directory_;
  std::filesystem::path previous_working_directory_;
};

}  // namespace velquorra::testing
