#include "velquorra/configuration.hpp"

#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"

namespace velquorra::configuration {
namespace {

namespace db = database_connection;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

// Builds the expected warning line. The default is passed as its printed text, because an empty
// Value shows as "None" and 0.5 as "0.5".
std::string warning(const std::string& default_text, const std::string& name) {
  return "#WARNING, could not find information in config file, uses default value[ " + default_text +
         " ], entry missing= " + name;
}

class ConfigurationTest : public testing::NodeFolderTest {};

TEST_F(ConfigurationTest, WithoutADatabaseTheDefaultComesBackSilently) {
  CapturedOutput output;
  EXPECT_EQ(get_configuration_value("port"), Value{});
  EXPECT_EQ(get_configuration_value("port", std::int64_t{5}), Value{std::int64_t{5}});
  EXPECT_EQ(output.text(), "");
  // The lookups must not create the database file as a side effect.
  EXPECT_FALSE(db::database_exists());
}

TEST_F(ConfigurationTest, DefaultSettingsReadBackWithTheirTypes) {
  create_node_database();
  CapturedOutput output;
  EXPECT_EQ(get_configuration_value("port"), Value{std::int64_t{46000}});
  EXPECT_EQ(get_configuration_value("ip"), Value{std::string("127.0.0.1")});
  EXPECT_EQ(get_exclude_ip_list(), std::vector<Value>{std::string("nothing")});
  EXPECT_EQ(output.text(), "");
}

TEST_F(ConfigurationTest, MissingSettingsPrintTheWarningAndGiveTheDefault) {
  create_node_database();
  // A new database has a port row, so it has to go before port counts as missing. The lookups of
  // nick and ratio rely on a new database having no such entries.
  db::update("DELETE FROM configuration_int WHERE name = 'port'");
  struct Case {
    const char* name;
    Value default_value;
    std::string default_text;
  };
  const Case cases[] = {
      {"port", Value{}, "None"},
      {"port", std::int64_t{20000}, "20000"},
      {"nick", std::string("Bob"), "Bob"},
      {"ratio", 0.5, "0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture in each round keeps one case's warning out of the next comparison.
    CapturedOutput output;
    EXPECT_EQ(get_configuration_value(c.name, c.default_value), c.default_value);
    EXPECT_EQ(output.lines(), Lines{warning(c.default_text, c.name)});
  }
}

TEST_F(ConfigurationTest, LookupRules) {
  create_node_database();
  db::update("DELETE FROM configuration_string");
  db::update("DELETE FROM configuration_int");
  const std::vector<std::pair<const char*, Value>> text_rows = {{"both", std::string("46000")},
                                                                {"empty", std::string()},
                                                                {"twice", std::string("first")},
                                                                {"twice", std::string("second")}};
  const std::vector<std::pair<const char*, Value>> integer_rows = {{"both", std::int64_t{1}},
                                                                   {"empty", std::int64_t{9}},
                                                                   {"zero", std::int64_t{0}},
                                                                   {"real", 12.9},
                                                                   {"negative", -12.9},
                                                                   {"zero_real", 0.0},
                                                                   {"text", std::string("")},
                                                                   {"twice", std::int64_t{3}},
                                                                   {"int_twice", std::int64_t{4}},
                                                                   {"int_twice", std::int64_t{5}}};
  for (const auto& [name, value] : text_rows) {
    db::insert("INSERT INTO configuration_string (name, value) VALUES (?, ?)", {std::string(name), value});
  }
  for (const auto& [name, value] : integer_rows) {
    db::insert("INSERT INTO configuration_int (name, value) VALUES (?, ?)", {std::string(name), value});
  }
  struct Case {
    const char* name;
    Value expected;
    bool warns;
  };
  const Case cases[] = {
      {"both", std::string("46000"), false},  // a text setting wins and is never looked up again
      {"empty", std::int64_t{9}, false},      // an empty text falls through to the integers
      {"zero", std::int64_t{-1}, true},       // 0 counts as missing
      {"zero_real", std::int64_t{-1}, true},
      {"text", std::int64_t{-1}, true},   // empty text in the integers counts as missing
      {"real", std::int64_t{12}, false},  // cut toward zero
      {"negative", std::int64_t{-12}, false},
      {"twice", std::string("first"), false},  // the first row counts
      {"int_twice", std::int64_t{4}, false},
  };
  db::Connection connection = db::connect_node_database();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOutput output;
    EXPECT_EQ(get_configuration_value(c.name, std::int64_t{-1}), c.expected);
    EXPECT_EQ(output.lines(), c.warns ? Lines{warning("-1", c.name)} : Lines{});
    // The quiet lookup finds what the lookup gives where it does not warn, and prints nothing.
    CapturedOutput quiet;
    EXPECT_EQ(find_configuration_value(connection, c.name), c.warns ? std::nullopt : std::optional<Value>(c.expected));
    EXPECT_EQ(quiet.text(), "");
  }
}

TEST_F(ConfigurationTest, AnIntegerSettingThatIsNoIntegerIsAnErrorAndNothingToTheQuietLookup) {
  create_node_database();
  for (const Value& stored : {Value{std::string("many")}, Value{1e30}}) {
    SCOPED_TRACE(to_text(stored));
    db::update("UPDATE configuration_int SET value = ? WHERE name = 'port'", {stored});
    EXPECT_THROW(static_cast<void>(get_configuration_value("port")), Error);
    db::Connection connection = db::connect_node_database();
    EXPECT_EQ(find_configuration_value(connection, "port"), std::nullopt);
  }
}

TEST_F(ConfigurationTest, ExcludeListHoldsEveryRowInOrder) {
  create_node_database();
  db::insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '10\\.0\\..*')");
  // A row of another name between the two patterns shows that the list filters by name.
  db::insert("INSERT INTO configuration_string (name, value) VALUES ('other', 'x')");
  db::insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '192\\.168')");
  // "nothing" comes from the default settings and so precedes the added rows. The patterns come
  // back with their backslashes unchanged.
  EXPECT_EQ(get_exclude_ip_list(),
            (std::vector<Value>{std::string("nothing"), std::string("10\\.0\\..*"), std::string("192\\.168")}));
  db::update("DELETE FROM configuration_string WHERE name = 'exclude_ip_list'");
  EXPECT_TRUE(get_exclude_ip_list().empty());
}

TEST_F(ConfigurationTest, ExcludeListNeedsTheDatabase) {
  CapturedOutput output;
  // Without a database the list has no default to fall back on, unlike get_configuration_value.
  // The exit arrives as an exception, so the test can go on to read the printed line.
  EXPECT_THROW(static_cast<void>(get_exclude_ip_list()), ProcessExit);
  EXPECT_EQ(output.lines(), Lines{"The database does not exist. Try using generate_database"});
}

}  // namespace
}  // namespace velquorra::configuration
