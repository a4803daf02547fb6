// The number of an item's fingers at the item's highest finger version, gathered from grouped
// counts of the finger table: the highest integer version, never below 0 (a version below 0 counts
// as 0, which no finger holds). Item id 0 stands at version 0 whatever its fingers hold, so its
// fingers at version 0 are the ones counted.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace velquorra::database_query {

// One item's count.
class HighestVersionCount {
 public:
  explicit HighestVersionCount(std::int64_t data_id) : data_id_(data_id) {}

  // Adds the item's `fingers` fingers at the integer version `version`; each version comes at
  // most once, in any order.
  void add(std::int64_t version, std::int64_t fingers) {
    if (version < 0 || (data_id_ == 0 && version != 0)) return;
    if (version >= version_) {
      version_ = version;
      fingers_ = fingers;
    }
  }

  [[nodiscard]] std::int64_t fingers() const { return fingers_; }

 private:
  std::int64_t data_id_;
  std::int64_t version_ = 0;
  std::int64_t fingers_ = 0;
};

// The counts of several items, gathered in any order.
class FingerTally {
 public:
  void add(std::int64_t data_id, std::int64_t version, std::int64_t fingers) {
    counts_.try_emplace(data_id, data_id).first->second.add(version, fingers);
  }

  // The item's fingers at its highest version; 0 for an item without fingers.
  [[nodiscard]] std::int64_t fingers_at_highest_version(std::int64_t data_id) const {
    const auto found = counts_.find(data_id);
    return found == counts_.end() ? 0 : found->second.fingers();
  }

 private:
  std::unordered_map<std::int64_t, HighestVersionCount> counts_;
};

}  // namespace velquorra::database_query
