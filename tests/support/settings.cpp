/*
 * Stores configuration values in the database by deleting the rows of that name before inserting
 * one, so setting a name twice leaves only the second value. Text and integers have separate
 * tables, and setting one leaves the other alone.
 */
#include "support/settings.hpp"

#include <string>

#include "velquorra/database_connection.hpp"

namespace velquorra::testing {

namespace db = velquorra::database_connection;

void set_text_setting(std::string_view name, std::string_view value) {
  db::update("DELETE FROM configuration_string WHERE name = ?", {std::string(name)});
  db::insert("INSERT INTO configuration_string (name, value) VALUES (?, ?)", {std::string(name), std::string(value)});
}

void set_int_setting(std::string_view name, std::int64_t value) {
  db::update("DELETE FROM configuration_int WHERE name = ?", {std::string(name)});
  db::insert("INSERT INTO configuration_int (name, value) VALUES (?, ?)", {std::string(name), value});
}

}  // namespace velquorra::testing
