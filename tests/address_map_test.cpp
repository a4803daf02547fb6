// The address map: insertion order, a key set again keeps its place, equality ignores order.
#include "velquorra/address_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquorra {
namespace {

// Equality of maps ignores order, so order is tested on this list of keys in iteration order.
std::vector<std::string> keys(const AddressMap& map) {
  std::vector<std::string> result;
  for (const auto& [key, entry] : map) result.push_back(key);
  return result;
}

TEST(AddressMapTest, KeysKeepTheOrderOfTheirFirstAppearance) {
  AddressMap map;
  map.set("c", {"10.0.0.3", "3"});
  map.set("a", {"10.0.0.1", "1"});
  map.set("b", {"10.0.0.2", "2"});
  // Replaces the entry of "a" but leaves the key in second place, so four calls give three keys.
  map.set("a", {"10.0.0.9", "9"});

  EXPECT_EQ(keys(map), (std::vector<std::string>{"c", "a", "b"}));
  // find() gives a null pointer for an unknown key, so presence is asserted before the result is
  // dereferenced.
  ASSERT_TRUE(map.contains("a"));
  EXPECT_EQ(*map.find("a"), (AddressEntry{"10.0.0.9", "9"}));
  EXPECT_EQ(map.find("d"), nullptr);
  EXPECT_EQ(map.size(), 3u);
}

TEST(AddressMapTest, EqualityIgnoresOrderButNotEntries) {
  const AddressMap base{{"a", {"1.1.1.1", "1"}}, {"b", {"2.2.2.2", "2"}}};
  struct Case {
    const char* what;
    AddressMap other;
    bool equal;
  };
  // Ports are compared as text, so "01" differs from "1" although the numbers are equal.
  const std::vector<Case> cases = {
      {"same order", {{"a", {"1.1.1.1", "1"}}, {"b", {"2.2.2.2", "2"}}}, true},
      {"other order", {{"b", {"2.2.2.2", "2"}}, {"a", {"1.1.1.1", "1"}}}, true},
      {"other ip", {{"a", {"1.1.1.1", "1"}}, {"b", {"2.2.2.3", "2"}}}, false},
      {"port as other text", {{"a", {"1.1.1.1", "01"}}, {"b", {"2.2.2.2", "2"}}}, false},
      {"a key missing", {{"a", {"1.1.1.1", "1"}}}, false},
      {"a key more", {{"a", {"1.1.1.1", "1"}}, {"b", {"2.2.2.2", "2"}}, {"c", {"3.3.3.3", "3"}}}, false},
      {"other key, same size", {{"a", {"1.1.1.1", "1"}}, {"c", {"2.2.2.2", "2"}}}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared both ways round, because a comparison that walked the left map alone would miss an
    // additional key on the right.
    EXPECT_EQ(base == c.other, c.equal);
    EXPECT_EQ(c.other == base, c.equal);
  }
  EXPECT_EQ(AddressMap{}, AddressMap{});
}

TEST(AddressMapTest, BuiltFromAListAsIfSetInTurn) {
  // The repeated "a" must not become a third element: it keeps the first place and takes the last
  // address.
  const AddressMap map{{"a", {"1.1.1.1", "1"}}, {"b", {"2.2.2.2", "2"}}, {"a", {"3.3.3.3", "3"}}};
  EXPECT_EQ(keys(map), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*map.find("a"), (AddressEntry{"3.3.3.3", "3"}));
}

}  // namespace
}  // namespace velquorra
