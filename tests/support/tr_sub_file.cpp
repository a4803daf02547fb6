/*
 * Creates and accesses a small SQLite table for tests. The object keeps only the path: creating,
 * adding and reading each open their own connection, so rows pass between calls through the file,
 * and both writers commit before returning.
 */
#include "support/tr_sub_file.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

#include "velquorra/database_connection.hpp"

namespace velquorra::testing {
namespace {

namespace db = velquorra::database_connection;

db::Connection open(const std::filesystem::path& path) {
  std::optional<db::Connection> connection = db::get_connection(true, path.string());
  if (!connection) throw std::runtime_error("cannot open the tr/sub file " + path.string());
  return std::move(*connection);
}

// Turns a null column into an empty text, where `to_text` would print "None"; rows read back
// therefore don't tell null from empty.
std::string text_of(const Value& value) { return is_null(value) ? std::string() : to_text(value); }

}  // namespace

TrSubFile::TrSubFile(std::filesystem::path path) : path_(std::move(path)) {
  db::Connection connection = open(path_);
  connection.run("CREATE TABLE address_list (rsa_pub TEXT, ip TEXT, port TEXT)");
  connection.commit();
}

void TrSubFile::add(const AddressListRow& row) const {
  db::Connection connection = open(path_);
  connection.run("INSERT INTO address_list (rsa_pub, ip, port) VALUES (?, ?, ?)", {row.rsa_pub, row.ip, row.port});
  connection.commit();
}

std::vector<AddressListRow> TrSubFile::rows() const {
  db::Connection connection = open(path_);
  std::vector<AddressListRow> rows;
  // Without the explicit order SQLite promises none, and comparisons with an expected list could
  // fail.
  for (const Row& row : connection.execute("SELECT rsa_pub, ip, port FROM address_list ORDER BY rowid").fetch_all()) {
    rows.push_back({text_of(row.at(0)), text_of(row.at(1)), text_of(row.at(2))});
  }
  return rows;
}

}  // namespace velquorra::testing
