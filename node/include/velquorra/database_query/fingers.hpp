/// @file
/// Finger bookkeeping: which peer holds which version of which owned item (table `finger`), and
/// how reliably.
///
/// Every operation opens its own connection to the node database and commits its writes before
/// it returns. A missing node database ends the process (ProcessExit{-2}); other database errors
/// throw DatabaseError.
///
/// Shared with the rest of the process: the program folder (the node database) and the console sink.
/// The library is meant for one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velquorra/export.hpp"
#include "velquorra/value.hpp"

namespace velquorra::database_query {

/// A finger that holds an older version than its owned item's.
struct StaleFinger {
  std::int64_t finger_id = 0;       ///< The finger's id.
  std::int64_t node_id = 0;         ///< The id of the node that holds it.
  std::int64_t data_id = 0;         ///< The id of its owned item.
  std::int64_t finger_version = 0;  ///< The version the finger holds.
  std::int64_t owned_version = 0;   ///< The owned item's version.
  /// True when every field is equal.
  bool operator==(const StaleFinger&) const = default;
};

/// (nodeid, dataid) of a finger.
struct FingerData {
  std::int64_t nodeid = 0;  ///< The id of the node that holds the finger.
  std::int64_t dataid = 0;  ///< The id of its owned item.
  /// True when both fields are equal.
  bool operator==(const FingerData&) const = default;
};

/// The finger's node id: 0 when the finger or its node id is missing (empty).
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_node_from_finger(std::int64_t fingerid);
/// The finger's node id: nothing when the finger or its node id is missing (empty).
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid);
/// The finger's version, or nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_finger_version(std::int64_t finger_id);
/// The finger's node and item, or nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<FingerData> get_finger_data(std::int64_t fingerid);
/// The row (one value: the id) of the first finger of that node and item, or nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Row> get_finger_id(std::int64_t nodeid, std::int64_t dataid);
/// The id of a finger of the item held by that node, provided the node is registered, or 0.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id);
/// A finger id drawn at random, or nothing when there is no finger.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_random_finger_id();

/// The item's finger ids, ascending; empty for a missing or 0 id, without a query.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id);
/// The item ids of the node's fingers, one per finger; empty for a missing or 0 id, without a query.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<std::int64_t> get_all_data_node_shares(
    std::optional<std::int64_t> node_id);
/// The ids of the item's fingers at `version`.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id,
                                                                                     std::int64_t version);
/// The highest version any finger of the item holds, or 0.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_highest_version(std::int64_t data_id);
/// The number of the item's fingers at the highest version any of them holds (get_highest_version()),
/// or 0.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_number_of_fingers(std::int64_t data_id);
/// The stale fingers of up to 10 owned items drawn at random.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<StaleFinger> get_stale_data_fingers();

/// Adds a finger at version 1, unchecked.
VELQUORRA_NODE_EXPORT void insert_finger(std::int64_t nodeid, std::int64_t dataid);
/// Counts a connection attempt for the finger (found by `finger_id` alone; `node_id` is unused).
VELQUORRA_NODE_EXPORT void update_finger_quality(std::int64_t node_id, std::int64_t finger_id, bool success);
/// Counts a check of the finger's copy; a success also stamps the time.
VELQUORRA_NODE_EXPORT void update_finger_data_integrity_quality(std::int64_t finger_id, bool success);
/// Removes every finger of the owned item of that name, after a line; false when there is no such item.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool delete_fingers(std::string_view owned_data_name);
/// Removes the finger; an unknown id changes nothing.
VELQUORRA_NODE_EXPORT void delete_finger(std::int64_t finger_id);

}  // namespace velquorra::database_query
