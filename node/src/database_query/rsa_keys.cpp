// The node's key pair in the `rsa` table.
#include "velquorra/database_query/rsa_keys.hpp"

#include <openssl/crypto.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "internal/columns.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"

namespace velquorra::database_query {

using Connection = database_connection::Connection;

namespace {

namespace db = velquorra::database_connection;
using internal::columns::read_row;

constexpr int kPrivateKeyColumn = 0;

void insert_pair(Connection& connection, std::string_view textkey_prv, std::string_view textkey_pub) {
  // Built in place: an initializer list would leave a copy of the private key behind.
  Params params;
  params.reserve(2);
  params.emplace_back(std::string(textkey_prv));
  params.emplace_back(std::string(textkey_pub));
  // The bound copy of the private key is wiped however the insert ends.
  struct WipePrivateParameter {
    explicit WipePrivateParameter(Params& wiped) : params(wiped) {}
    WipePrivateParameter(const WipePrivateParameter&) = delete;
    WipePrivateParameter& operator=(const WipePrivateParameter&) = delete;
    ~WipePrivateParameter() {
      if (auto* text = std::get_if<std::string>(&params.front())) OPENSSL_cleanse(text->data(), text->size());
    }
    Params& params;
  } wipe{params};
  connection.run("INSERT INTO rsa (privkey, pubkey ) VALUES(?, ?);", params);
}

// The pair found stored, which is kept.
StoredHexKeys already_stored(SecretText stored_prv, std::optional<std::string> stored_pub) {
  std::string pub = std::move(stored_pub).value_or(std::string());
  console::out() << "Pubkey= " << pub << '\n';
  return {std::move(stored_prv), std::move(pub), false};
}

}  // namespace

std::pair<std::optional<SecretText>, std::optional<std::string>> get_rsa_hex_keys(Connection& connection) {
  db::Statement pairs = connection.execute("SELECT privkey, pubkey FROM rsa ORDER BY id DESC");
  std::optional<SecretText> textkey_prv;
  std::optional<Row> newest = pairs.fetch_one(kPrivateKeyColumn, textkey_prv);
  if (!newest) return {std::nullopt, std::nullopt};
  // An older pair's private key is read into wiped memory as well, and dropped at once.
  std::optional<SecretText> older_prv;
  if (pairs.fetch_one(kPrivateKeyColumn, older_prv)) {
    console::out() << "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...\n";
  }
  // The private key's column holds nothing: its text went into textkey_prv.
  auto [no_private_key, textkey_pub] =
      read_row<Value, std::optional<std::string>>(std::move(*newest), {"privkey", "pubkey"});
  return {std::move(textkey_prv), std::move(textkey_pub)};
}

std::pair<std::optional<SecretText>, std::optional<std::string>> get_rsa_hex_keys() {
  Connection connection = database_connection::connect_node_database();
  return get_rsa_hex_keys(connection);
}

void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub) {
  Connection connection = db::connect_node_database();
  console::out() << "Pubkey= " << textkey_pub << '\n';
  insert_pair(connection, textkey_prv, textkey_pub);
  connection.commit();
}

StoredHexKeys set_rsa_hex_keys_unless_stored(std::string_view textkey_prv, std::string_view textkey_pub,
                                             const std::function<void()>& before_storing) {
  Connection connection = db::connect_node_database();
  // IMMEDIATE takes the write lock before the look, so no other process can store a pair between
  // this look and this store; one that tries waits for the commit and then finds this pair.
  db::Transaction storing(connection, db::Transaction::Kind::immediate);
  auto [stored_prv, stored_pub] = get_rsa_hex_keys(connection);
  if (stored_prv) {
    storing.commit();  // nothing changed: it only lets the lock go before the line is printed
    return already_stored(std::move(*stored_prv), std::move(stored_pub));
  }
  console::out() << "Pubkey= " << textkey_pub << '\n';
  if (before_storing) before_storing();
  insert_pair(connection, textkey_prv, textkey_pub);
  storing.commit();
  return {SecretText(textkey_prv), std::string(textkey_pub), true};
}

}  // namespace velquorra::database_query
