/*
 * Pins the text `to_text` gives for each kind of value, chiefly where doubles change notation.
 */
#include "velquorra/value.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velquorra {
namespace {

TEST(ValueTextTest, EachKindPrintsAsTheNodeShowsIt) {
  // Whole doubles keep ".0"; 1e15 is still written out while 1e16 takes an exponent, as does
  // 1.5e-5 but not 1e-4.
  const std::pair<Value, const char*> cases[] = {
      {Value{}, "None"},
      {std::int64_t{46000}, "46000"},
      {std::int64_t{-7}, "-7"},
      {std::string("GRANT_ALL"), "GRANT_ALL"},
      {Bytes{'a', 'b'}, "ab"},
      {46000.0, "46000.0"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.0, "0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-4, "0.0001"},
      {1.5e-5, "1.5e-05"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_text(value), text);
  }
}

}  // namespace
}  // namespace velquorra
