// The console sink: the one stream that receives the library's console lines.
#include "velquorra/console.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <streambuf>

#include "velquorra/insert_data.hpp"

namespace velquorra::console {
namespace {

// Sends standard output into a buffer for the life of the scope, to see what bypasses the sink.
class StandardOutputWatch {
 public:
  StandardOutputWatch() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  StandardOutputWatch(const StandardOutputWatch&) = delete;
  StandardOutputWatch& operator=(const StandardOutputWatch&) = delete;
  ~StandardOutputWatch() { std::cout.rdbuf(previous_); }
  [[nodiscard]] std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

// Makes `stream` the sink for the life of the scope.
class SinkChoice {
 public:
  explicit SinkChoice(std::ostream& stream) : previous_(set_output(stream)) {}
  SinkChoice(const SinkChoice&) = delete;
  SinkChoice& operator=(const SinkChoice&) = delete;
  ~SinkChoice() { set_output(previous_); }

 private:
  std::ostream& previous_;
};

TEST(ConsoleTest, StandardOutputUntilTheHostChoosesAnotherStreamWhichItCanPutBack) {
  EXPECT_EQ(&out(), &std::cout);
  std::ostringstream host;
  std::ostream& before = set_output(host);
  EXPECT_EQ(&before, &std::cout);
  EXPECT_EQ(&out(), &host);
  EXPECT_EQ(&set_output(before), &host);
  EXPECT_EQ(&out(), &std::cout);
}

TEST(ConsoleTest, TheLibrarysLinesReachTheChosenStreamInOrderAndNoneReachStandardOutput) {
  const StandardOutputWatch standard_output;
  std::ostringstream host;
  bool inserted = true;
  {
    const SinkChoice choice(host);
    // Refused before the node database is needed, after its header lines.
    inserted = insert_data::insert_our_data("a/b", "folder", "file");
  }
  EXPECT_FALSE(inserted);
  EXPECT_EQ(host.str(),
            "Insert new/update data:\n"
            "Name: a/b\n"
            "Folder: folder\n"
            "File: file\n"
            "#Error: item name contains a slash: a/b\n");
  EXPECT_EQ(standard_output.text(), "");
}

}  // namespace
}  // namespace velquorra::console
