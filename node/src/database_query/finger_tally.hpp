// The number of each item's fingers at the item's highest finger version, gathered from grouped
// counts of the finger table: the highest integer version, never below 0 (a version below 0 counts
// as 0, which no finger holds). Item id 0 stands at version 0 whatever its fingers hold, so its
// fingers at version 0 are the ones counted.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace velquorra::database_query {

class FingerTally {
 public:
  // Adds the `fingers` fingers of item `data_id` at the integer version `version`; each
  // (item, version) pair comes at most once, in any order.
  void add(std::int64_t data_id, std::int64_t version, std::int64_t fingers) {
    if (version < 0 || (data_id == 0 && version != 0)) return;
    Highest& item = highest_[data_id];
    if (version >= item.version) item = {version, fingers};
  }

  // The item's fingers at its highest version; 0 for an item without fingers.
  [[nodiscard]] std::int64_t fingers_at_highest_version(std::int64_t data_id) const {
    const auto found = highest_.find(data_id);
    return found == highest_.end() ? 0 : found->second.fingers;
  }

 private:
  struct Highest {
    std::int64_t version = 0;
    std::int64_t fingers = 0;
  };
  std::unordered_map<std::int64_t, Highest> highest_;
};

}  // namespace velquorra::database_query
