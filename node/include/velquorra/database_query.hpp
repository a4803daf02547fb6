/// @file
/// Queries and updates of the node's records in the node database, one header per topic.
///
/// - rsa_keys.hpp: the node's key pair
/// - registry.hpp: the peers it knows, and the address tests other records reuse
/// - records.hpp: its owned and shared data items and its peers' storage folders
/// - fingers.hpp: which peer holds which version of which owned item
/// - address_lists.hpp: the holders of an item and the address records peers send
/// - storage.hpp: the space its data files take, and the swicharoo candidate
/// - reports.hpp: status reports on the console
///
/// Every operation opens its own connection and commits its writes before it returns. Each
/// lookup has its own result for "not found" (0, no value, the pair of no values, false or an
/// empty list); callers test for exactly that one. Ids are SQLite row ids; no valid id is 0.
/// A missing node database ends the process (ProcessExit{-2}); other database errors throw
/// DatabaseError.
///
/// Shared with the rest of the process: the program folder (the node database), the working
/// directory (the data folder "./data/") and the console sink. The library is meant for one thread.
#pragma once

#include "velquorra/database_query/address_lists.hpp"
#include "velquorra/database_query/fingers.hpp"
#include "velquorra/database_query/records.hpp"
#include "velquorra/database_query/registry.hpp"
#include "velquorra/database_query/reports.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/database_query/storage.hpp"

/// @namespace velquorra::database_query
/// The node's records in the node database: its key pair, peers, data items, fingers, address
/// lists, storage and reports (see database_query.hpp).
