// Filled node databases for the benchmarks: 1000 nodes (every other one with a recorded
// success), and owned items at version 2 with 10 fingers each, 3 of them still at version 1.
// Keys and item names are distinct 64-hex-character texts, the same in every run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velquorra::bench {

inline constexpr std::int64_t kNodes = 1000;
inline constexpr std::int64_t kFingersPerItem = 10;
// Of each item's fingers, this many still hold version 1 while the item is at version 2.
inline constexpr std::int64_t kStaleFingersPerItem = 3;
inline constexpr std::int64_t kOwnedVersion = 2;

enum HexKind : std::uint64_t { kNodeKey = 1, kItemName = 2, kItemKey = 3, kOwnKey = 4, kNewNodeKey = 5 };

// A distinct 64-hex-character text for every (kind, index).
std::string fake_hex(std::uint64_t kind, std::uint64_t index);

std::string node_key(std::int64_t index);
// 10.0.x.y, distinct for every node index.
std::string node_ip(std::int64_t index);
// The name of the owned item with id `index` + 1.
std::string item_name(std::int64_t index);

// A temporary folder in /tmp for every database of this run, removed when the program ends.
const std::filesystem::path& temporary_root();

// Creates the node database in `folder` (which becomes the program folder) with kNodes nodes and
// `fingers` / kFingersPerItem owned items, and fills it in one transaction. Item ids are 1..items
// and node ids 1..kNodes; the fingers of an item go to ten consecutive nodes.
void build_node_database(const std::filesystem::path& folder, std::int64_t fingers);

}  // namespace velquorra::bench
