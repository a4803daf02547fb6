// Recovery of insertions that a crash interrupted: each pending version that no live insertion
// holds is put in place when its item's row says it was committed, and removed otherwise.
#pragma once

#include <string_view>

#include "insert_data/pending_version.hpp"
#include "velquorra/database_connection.hpp"

namespace velquorra::insert_data {

// Recovers the pending versions of the item `name`; one "#Warning" line when it repaired the
// item, nothing otherwise. REQUIRES: `lock` is `folder`'s.
void recover_item(database_connection::Connection& connection, const DataFolder& folder, const FolderLock& lock,
                  std::string_view name);

// The same for every item, one "#Warning" line per item repaired. Reads the items' rows only when
// there is something to recover. REQUIRES: `lock` is `folder`'s.
void recover_all(database_connection::Connection& connection, const DataFolder& folder, const FolderLock& lock);

}  // namespace velquorra::insert_data
