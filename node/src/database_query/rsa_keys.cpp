// The node's key pair in the `rsa` table.
#include "velquorra/database_query/rsa_keys.hpp"

#include <ostream>

#include "database_query/columns.hpp"
#include "database_query/on_connection.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"

namespace velquorra::database_query {

using columns::optional_text;

// Sorting by id in descending order makes the first row fetched the pair with the highest id, and
// that pair is returned. An empty table gives two empty optionals rather than an error.
std::pair<std::optional<std::string>, std::optional<std::string>> get_rsa_hex_keys(Connection& connection) {
  database_connection::Statement pairs = connection.execute("SELECT privkey, pubkey FROM rsa ORDER BY id DESC");
  const std::optional<Row> newest = pairs.fetch_one();
  if (!newest) return {std::nullopt, std::nullopt};
  // The second fetch only tests whether another row exists. Its keys are dropped, and the result
  // still comes from the first row.
  if (pairs.fetch_one()) {
    console::out() << "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...\n";
  }
  return {optional_text((*newest)[0]), optional_text((*newest)[1])};
}

std::pair<std::optional<std::string>, std::optional<std::string>> get_rsa_hex_keys() {
  Connection connection = database_connection::connect_node_database();
  return get_rsa_hex_keys(connection);
}

void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub) {
  Connection connection = database_connection::connect_node_database();
  console::out() << "Pubkey= " << textkey_pub << '\n';
  // Adds a row and leaves earlier pairs in place, so storing a second pair makes later reads print
  // the warning.
  connection.run("INSERT INTO rsa (privkey, pubkey ) VALUES(?, ?);",
                 {std::string(textkey_prv), std::string(textkey_pub)});
  connection.commit();
}

}  // namespace velquorra::database_query
