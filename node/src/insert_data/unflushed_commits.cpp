#include "insert_data/unflushed_commits.hpp"

#include <optional>
#include <string>

#include "velquorra/error.hpp"
#include "velquorra/value.hpp"

namespace velquorra::insert_data {

UnflushedCommits::UnflushedCommits(database_connection::Connection& connection)
    : connection_(connection), setting_(synchronous_setting()) {
  connection_.run("PRAGMA synchronous = OFF");
}

UnflushedCommits::~UnflushedCommits() {
  if (restored_) return;
  // Only an exception leaves before restore(); it ends the insertion, and the connection with it.
  // The attempt is for a caller that would go on using the connection all the same.
  try {
    restore();
  } catch (...) {
    // A destructor has no way to report it; the exception on its way out is the one that matters.
  }
}

void UnflushedCommits::restore() {
  connection_.run("PRAGMA synchronous = " + std::to_string(setting_));
  restored_ = true;
}

std::int64_t UnflushedCommits::synchronous_setting() {
  const std::optional<Value> setting = database_connection::query_one(connection_, "PRAGMA synchronous");
  const auto* level = setting ? std::get_if<std::int64_t>(&*setting) : nullptr;
  if (level == nullptr) throw DatabaseError("the node database reports no synchronous setting");
  return *level;
}

}  // namespace velquorra::insert_data
