/// @file
/// The node's key pair as the node database keeps it: hex texts in the table `rsa`, the newest row
/// in use.
///
/// Every operation opens its own connection to the node database and commits its writes before
/// it returns. A missing node database ends the process (ProcessExit{-2}); other database errors
/// throw DatabaseError. The private-key hex is handed out as SecretText, wiped when freed.
///
/// Shared with the rest of the process: the program folder (the node database) and the console sink.
/// The library is meant for one thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velquorra/database_connection.hpp"
#include "velquorra/export.hpp"
#include "velquorra/secret.hpp"

namespace velquorra::database_query {

/// (private-key hex, public-key hex) of the newest `rsa` row, or (nothing, nothing) when there
/// is none.
///
/// Prints a warning when the table holds more than one pair.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::pair<std::optional<SecretText>, std::optional<std::string>> get_rsa_hex_keys();
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::pair<std::optional<SecretText>, std::optional<std::string>> get_rsa_hex_keys(
    database_connection::Connection& connection);

/// Prints "Pubkey=" and the public-key hex, and stores the pair as a new `rsa` row, unchecked.
VELQUORRA_NODE_EXPORT void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

/// The key pair that set_rsa_hex_keys_unless_stored() leaves in use.
struct StoredHexKeys {
  SecretText textkey_prv;   ///< The private-key hex, as stored.
  std::string textkey_pub;  ///< The public-key hex, as stored.
  bool newly_stored;        ///< True when it is the pair passed in, stored by this call.
};

/// Stores the pair as set_rsa_hex_keys() does, but only when no pair is stored yet, and returns the
/// pair in use afterwards: the one found, or this one. Prints "Pubkey=" and that pair's public-key
/// hex either way.
///
/// The look and the store are one write transaction, so of several processes that call this at
/// once exactly one stores its pair, and every one of them returns that pair. `before_storing`,
/// when given, runs inside the transaction just before this pair is stored (never when one was
/// found): for steps that must happen only if this pair becomes the node's, and before any other
/// process can see it.
[[nodiscard]] VELQUORRA_NODE_EXPORT StoredHexKeys set_rsa_hex_keys_unless_stored(
    std::string_view textkey_prv, std::string_view textkey_pub, const std::function<void()>& before_storing = {});

}  // namespace velquorra::database_query
