// Commits that other connections see at once but that are not flushed: for a commit that need
// only be visible, never durable.
#pragma once

#include <cstdint>

#include "velquorra/database_connection.hpp"

namespace velquorra::insert_data {

// The connection's commits left unflushed while the object lives: SQLite still takes and releases
// its locks and writes the journal and the database, so other connections see each commit at once,
// but it flushes neither. Such a commit outlives a killed process; a power cut or a system crash
// before the connection's next flushed commit may lose it, and with part of its pages written
// back by the system and part not, leave them mixed in the file.
// restore() brings back the connection's own setting, so that the commits after it are durable
// again.
class UnflushedCommits {
 public:
  explicit UnflushedCommits(database_connection::Connection& connection);
  UnflushedCommits(const UnflushedCommits&) = delete;
  UnflushedCommits& operator=(const UnflushedCommits&) = delete;
  ~UnflushedCommits();

  // Throws DatabaseError when SQLite refuses the setting.
  void restore();

 private:
  [[nodiscard]] std::int64_t synchronous_setting();

  database_connection::Connection& connection_;
  std::int64_t setting_;
  bool restored_ = false;
};

}  // namespace velquorra::insert_data
