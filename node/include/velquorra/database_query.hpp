// Queries and updates of the node's records in the node database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velquorra::database_query {

// --- The node's key pair -------------------------------------------------------------------

// (private-key hex, public-key hex) of the newest `rsa` row, or (nothing, nothing) when there
// is none. Prints a warning when the table holds more than one pair.
[[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>> get_rsa_hex_keys();

// Prints "Pubkey=" and the public-key hex, and stores the pair as a new `rsa` row, unchecked.
void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

}  // namespace velquorra::database_query
