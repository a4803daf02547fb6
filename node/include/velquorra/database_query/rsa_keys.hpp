/// @file
/// The node's key pair as the node database keeps it: hex texts in the table `rsa`, the newest row
/// in use.
///
/// Every operation opens its own connection to the node database and commits its writes before
/// it returns. A missing node database ends the process (ProcessExit{-2}); other database errors
/// throw DatabaseError.
///
/// Shared with the rest of the process: the program folder (the node database) and the console sink.
/// The library is meant for one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velquorra/export.hpp"

namespace velquorra::database_query {

/// (private-key hex, public-key hex) of the newest `rsa` row, or (nothing, nothing) when there
/// is none.
///
/// Prints a warning when the table holds more than one pair.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::pair<std::optional<std::string>, std::optional<std::string>>
get_rsa_hex_keys();

/// Prints "Pubkey=" and the public-key hex, and stores the pair as a new `rsa` row, unchecked.
VELQUORRA_NODE_EXPORT void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

}  // namespace velquorra::database_query
