// The console sink: the one stream that receives the library's console lines.
#include "velquorra/console.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "support/capture.hpp"
#include "velquorra/insert_data.hpp"

namespace velquorra::console {
namespace {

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
  // The capture is the chosen stream; it fails the test if anything reaches standard output.
  const testing::CapturedOutput output;
  // Refused before the node database is needed, after its header lines.
  EXPECT_FALSE(insert_data::insert_our_data("a/b", "folder", "file"));
  EXPECT_EQ(output.text(),
            "Insert new/update data:\n"
            "Name: a/b\n"
            "Folder: folder\n"
            "File: file\n"
            "#Error: item name contains a slash: a/b\n");
}

}  // namespace
}  // namespace velquorra::console
