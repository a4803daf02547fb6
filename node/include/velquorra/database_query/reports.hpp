/// @file
/// Status reports on the console: owned items, shared data, known nodes and the fingers of an
/// item.
///
/// They only read the node database and the data folder. Every operation opens its own connection
/// to the node database and commits its writes before it returns. A missing node database ends the
/// process (ProcessExit{-2}); other database errors throw DatabaseError.
///
/// Shared with the rest of the process: the program folder (the node database), the working
/// directory (data file sizes) and the console sink. The library is meant for one thread.
#pragma once

#include <string_view>

#include "velquorra/export.hpp"

namespace velquorra::database_query {

/// Prints the owned items with their fingers (actual/wanted), version, original name and data file size.
VELQUORRA_NODE_EXPORT void flush_owned_data();
/// Prints the number of shared items and the total size of the shared data.
VELQUORRA_NODE_EXPORT void flush_shared_data();
/// Prints the nodes counted by class, then the good ones listed with their success rate.
VELQUORRA_NODE_EXPORT void flush_known_nodes();
/// Prints the fingers of the owned item `name`, or "Unknown data: <name>".
VELQUORRA_NODE_EXPORT void flush_fingers(std::string_view name);

}  // namespace velquorra::database_query
