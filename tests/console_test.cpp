// The console sink: the one stream that receives the library's console lines.
#include "velquorra/console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "internal/file_descriptor.hpp"
#include "internal/folder_walk.hpp"
#include "internal/text.hpp"
#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/rsa_helper.hpp"

namespace velquorra::console {
namespace {

using Lines = std::vector<std::string>;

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

// Outside text on its way to the console: control characters and bytes that are not UTF-8 become
// escapes; everything printable, UTF-8 included, stays as it is.
TEST(ConsoleTest, OutsideTextIsEscapedForTheConsole) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"10.0.0.1 peer.example:46000 [doc]", "10.0.0.1 peer.example:46000 [doc]"},
      {"C:\\data\\x1b", "C:\\data\\x1b"},  // a backslash stays a backslash
      {"two\nlines", "two\\nlines"},
      {"over\rwrite", "over\\rwrite"},
      {"tab\tbed", "tab\\tbed"},
      {std::string("nul\0byte", 8), "nul\\0byte"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"ré 日本 😀 \u00a0", "ré 日本 😀 \u00a0"},
      {"\xc2\x9b"
       "31m \xc2\x85",
       "\\xc2\\x9b"
       "31m \\xc2\\x85"},  // C1 controls: CSI and NEL
      {"\x9b"
       "31m",
       "\\x9b"
       "31m"},  // CSI as a lone byte
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},  // overlong forms
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                      // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},             // past U+10FFFF
      {"cut \xe6\x97", "cut \\xe6\\x97"},
      {"\xe6\x97\x1b", "\\xe6\\x97\\x1b"},
      // Line and paragraph separators start a line on some terminals; the bidirectional marks,
      // embeddings, overrides and isolates and the byte order mark make text show other than it is.
      {"tail\xe2\x80\xa8#Error: forged", "tail\\xe2\\x80\\xa8#Error: forged"},
      {"\xe2\x80\xa9 \xe2\x80\x8e \xe2\x80\x8f", "\\xe2\\x80\\xa9 \\xe2\\x80\\x8e \\xe2\\x80\\x8f"},
      {"\xe2\x80\xaa \xe2\x80\xae", "\\xe2\\x80\\xaa \\xe2\\x80\\xae"},  // U+202A, U+202E
      {"\xe2\x81\xa6 \xe2\x81\xa9", "\\xe2\\x81\\xa6 \\xe2\\x81\\xa9"},  // U+2066, U+2069
      {"\xd8\x9c \xef\xbb\xbf", "\\xd8\\x9c \\xef\\xbb\\xbf"},           // U+061C, U+FEFF
      {"\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa",
       "\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},  // their neighbours print as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(internal::escape_for_console(c.text), c.shown);
    EXPECT_EQ(escaped(c.text), c.shown);  // the same escapes for the host program
    // A line put together piece by piece keeps what it held before, escaped or not.
    std::string line = "held\t";
    internal::append_escaped_for_console(line, c.text);
    EXPECT_EQ(line, "held\t" + c.shown);
  }
}

class ConsoleNodeTest : public testing::NodeFolderTest {
 protected:
  ConsoleNodeTest() {
    create_node_database();
    const testing::CapturedOutput quiet;
    database_query::set_rsa_hex_keys("own private", "own-public-key");
  }
};

// Names in a folder come from whoever could write there; the walk's lines show them escaped.
TEST_F(ConsoleNodeTest, FileNamesFromAFolderWalkAreShownEscaped) {
  std::filesystem::create_directories("tree\r");
  std::ofstream("tree\r/a\nb\x1b[2J.txt") << "content";
  testing::CapturedOutput output;
  insert_data::insert_folder("album", ".", "tree\r", "txt");
  const Lines lines = output.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Insert folder: tree\\r");
  EXPECT_EQ(lines[1], "# ADD: tree\\r/a\\nb\\x1b[2J.txt");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << line;
  }
}

// Anyone who may write in a folder the node reads can choose the names it finds there, and
// those names end up in error texts that the host program prints: they are escaped there too.
TEST_F(ConsoleNodeTest, NamesInErrorTextsAreShownEscaped) {
  const std::string hostile = "z\x1b[2J\n#Error: forged";
  const std::string shown = "z\\x1b[2J\\n#Error: forged";
  std::filesystem::create_directories("tree/" + hostile);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string error;
  };
  const Case cases[] = {
      {"file error", [&] { internal::throw_file_error("cannot open", hostile, ENOENT); },
       "cannot open " + shown + ": No such file or directory"},
      {"folder that cannot be listed",
       [&] {
         // The walk enters the folder after visiting "tree/a": removing it then makes it unlistable.
         std::ofstream("tree/a") << "a";
         internal::walk_files("tree", internal::IfUnlistable::kThrow,
                              [&](const std::string&) { std::filesystem::remove_all("tree/" + hostile); });
       },
       "cannot list tree/" + shown + ": No such file or directory"},
      {"refused file",
       [&] {
         std::filesystem::create_directories(hostile);
         static_cast<void>(files::read_small_file_if_exists(hostile, 10));
       },
       shown + " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    try {
      c.call();
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }

  testing::CapturedOutput output;
  EXPECT_FALSE(rsa_helper::load_key(hostile + ".der").has_value());
  EXPECT_EQ(output.lines(),
            Lines{"Exception raised at load key file cannot open " + shown + ".der: No such file or directory"});
}

}  // namespace
}  // namespace velquorra::console
