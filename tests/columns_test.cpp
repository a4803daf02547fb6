// Reading result rows into the types the operations hand out.
#include "internal/columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/error_text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::internal::columns {
namespace {

using namespace std::string_literals;

// The text of the DatabaseError that `read` throws; empty when it throws none.
template <typename Read>
std::string error_of(Read read) {
  return testing::error_text_of<DatabaseError>(read);
}

TEST(ReadRowTest, EachColumnIsConvertedByTheKindNamedForIt) {
  const Row row{std::int64_t{7}, std::monostate{}, "text"s, std::monostate{}, " 42 "s, ""s, Bytes{1, 2}};
  const auto [id, no_name, name, no_id, from_text, no_node, blob] =
      read_row<std::int64_t, std::optional<std::string>, std::string, IdOrZero, IntegerFromText, NodeIdOrZero, Value>(
          row, {"id", "name", "path", "data id", "count", "node id", "key"});
  EXPECT_EQ(id, 7);
  EXPECT_EQ(no_name, std::nullopt);
  EXPECT_EQ(name, "text");
  EXPECT_EQ(no_id, 0);
  EXPECT_EQ(from_text, 42);
  EXPECT_EQ(no_node, 0);
  EXPECT_EQ(blob, (Value{Bytes{1, 2}}));

  const auto [empty_text, some_integer, absent_integer] =
      read_row<std::string, std::optional<std::int64_t>, std::optional<std::int64_t>>(
          Row{std::monostate{}, std::int64_t{-3}, std::monostate{}}, {"a", "b", "c"});
  EXPECT_EQ(empty_text, "");
  EXPECT_EQ(some_integer, -3);
  EXPECT_EQ(absent_integer, std::nullopt);
}

TEST(ReadRowTest, AValueThatIsNoIntegerIsAnErrorNamingItsColumn) {
  const Row row{std::int64_t{1}, "x\n"s};
  EXPECT_EQ(error_of([&] {
              return read_row<std::int64_t, std::int64_t>(row, {"data id", "data_version"});
            }),
            "data_version is not an integer: x\\n");
  EXPECT_EQ(error_of([&] {
              return read_row<std::int64_t, std::optional<std::int64_t>>(row, {"id", "wanted"});
            }),
            "wanted is not an integer: x\\n");
  EXPECT_EQ(error_of([&] {
              return read_row<std::int64_t, IdOrZero>(row, {"id", "data id"});
            }),
            "data id is not an integer: x\\n");
  EXPECT_EQ(error_of([] { return read_row<IntegerFromText>(Row{"12a"s}, {"count"}); }), "count is not an integer: 12a");
  EXPECT_EQ(error_of([] { return read_row<NodeIdOrZero>(Row{2.5}, {"ignored"}); }), "node id is not an integer: 2.5");
}

// The operations report the first column of a row that cannot be converted, as reading the
// columns one after the other would; a row the caller gives up is read in the same order.
TEST(ReadRowTest, OfSeveralColumnsThatCannotBeConvertedTheFirstIsNamed) {
  const Row row{"a"s, std::monostate{}, "c"s};
  EXPECT_EQ(error_of([&] {
              return read_row<std::int64_t, std::int64_t, std::int64_t>(row, {"first", "second", "third"});
            }),
            "first is not an integer: a");
  EXPECT_EQ(error_of([&] {
              return read_row<Value, IntegerFromText, std::int64_t>(Row(row), {"first", "second", "third"});
            }),
            "second is not an integer: None");
}

TEST(ReadRowTest, ARowOfAnotherWidthIsAnError) {
  const Row two{std::int64_t{1}, std::int64_t{2}};
  EXPECT_EQ(error_of([&] { return read_row<std::int64_t>(two, {"id"}); }), "a row of 2 columns where 1 were expected");
  EXPECT_EQ(error_of([&] {
              return read_row<std::int64_t, std::int64_t, std::int64_t>(two, {"a", "b", "c"});
            }),
            "a row of 2 columns where 3 were expected");
}

TEST(ReadRowTest, ARowGivenUpGivesUpItsValues) {
  Row row{"a long text that no small-string buffer holds"s};
  const char* const held = std::get<std::string>(row[0]).data();
  auto [value] = read_row<Value>(std::move(row), {"name"});
  EXPECT_EQ(std::get<std::string>(value).data(), held) << "moved, not copied";
}

}  // namespace
}  // namespace velquorra::internal::columns
