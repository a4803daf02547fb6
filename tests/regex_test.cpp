// Compiling regular expressions: the form that reports a pattern that does not compile as nothing,
// and the form that throws.
#include "internal/regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/error_text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::internal {
namespace {

// The text of the Error that constructing a Regex from `pattern` throws; empty when it throws none.
std::string construction_error(const std::string& pattern) {
  return testing::error_text_of<Error>([&] { return Regex(pattern); });
}

TEST(RegexTest, APatternThatDoesNotCompileIsNothingToParseAndAnErrorNamingItToConstruct) {
  struct Case {
    std::string pattern;
    std::string error;
  };
  const Case kCases[] = {
      {"10.(0", "invalid regular expression \"10.(0\" at offset 5: missing closing parenthesis"},
      {"[z-a]", "invalid regular expression \"[z-a]\" at offset 3: range out of order in character class"},
      {"a{2,1}", "invalid regular expression \"a{2,1}\" at offset 5: numbers out of order in {} quantifier"},
      {"*", "invalid regular expression \"*\" at offset 0: quantifier does not follow a repeatable item"},
      {"\xff", "invalid regular expression \"\xff\" at offset 0: UTF-8 error: illegal byte (0xfe or 0xff)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_FALSE(Regex::parse(c.pattern).has_value());
    EXPECT_EQ(construction_error(c.pattern), c.error);
  }
}

TEST(RegexTest, APatternThatCompilesSearchesAlikeWhicheverFormMadeIt) {
  struct Case {
    std::string pattern;
    std::string subject;
    bool found;
  };
  const Case kCases[] = {
      {"^10\\.0\\.", "10.0.0.1", true}, {"^10\\.0\\.", "110.0.0.1", false},      {"", "anything", true},
      {"\\d+$", "host7", true},         {"caf\xc3\xa9", "un caf\xc3\xa9", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    const std::optional<Regex> parsed = Regex::parse(c.pattern);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->search(c.subject), c.found);
    EXPECT_EQ(construction_error(c.pattern), "");
    EXPECT_EQ(Regex(c.pattern).search(c.subject), c.found);
  }
}

// A parsed pattern still fails a search it cannot decide, as the constructed one does.
TEST(RegexTest, AParsedPatternKeepsTheMatchLimit) {
  const std::optional<Regex> parsed = Regex::parse("(a+)+$");
  ASSERT_TRUE(parsed.has_value());
  try {
    static_cast<void>(parsed->search(std::string(40, 'a') + "b"));
    ADD_FAILURE() << "the search ended within the match limit";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "regular expression search failed: match limit exceeded");
  }
}

}  // namespace
}  // namespace velquorra::internal
