// The node's key pair in the `rsa` table.
#include "velquorra/database_query/rsa_keys.hpp"

#include <ostream>

#include "database_query/columns.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"

namespace velquorra::database_query {

using columns::optional_text;

std::pair<std::optional<std::string>, std::optional<std::string>> get_rsa_hex_keys() {
  database_connection::Connection connection = database_connection::connect_node_database();
  const std::vector<Row> rows = connection.execute("SELECT privkey, pubkey FROM rsa ORDER BY id DESC").fetch_all();
  if (rows.size() > 1) {
    console::out() << "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...\n";
  }
  if (rows.empty()) return {std::nullopt, std::nullopt};
  return {optional_text(rows.front()[0]), optional_text(rows.front()[1])};
}

void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub) {
  database_connection::Connection connection = database_connection::connect_node_database();
  console::out() << "Pubkey= " << textkey_pub << '\n';
  connection.run("INSERT INTO rsa (privkey, pubkey ) VALUES(?, ?);",
                 {std::string(textkey_prv), std::string(textkey_pub)});
  connection.commit();
}

}  // namespace velquorra::database_query
