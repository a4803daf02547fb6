// Filled node folders for the benchmarks, the node folder being both the program folder and the
// working directory, as when the node runs from its own folder:
// - the node database: 1000 nodes (every other one with a recorded success), a key pair, and
//   owned items at version 2 with 10 fingers each, 3 of them still at version 1;
// - every owned item's encrypted data file data/local/<name>.aes (1032 bytes), and one shared
//   data file per ten items in data/<1..100>/ (4096 bytes).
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
// An encrypted data file of 1 KiB of content: 8 bytes longer than the content.
inline constexpr std::int64_t kOwnedFileBytes = 1024 + 8;
inline constexpr std::int64_t kSharedFileBytes = 4096;
inline constexpr std::int64_t kItemsPerSharedFile = 10;
inline constexpr std::int64_t kSharedFolders = 100;
// The node size of the run by hand (bench/item_sizes.hpp): 1M items, 10M fingers.
inline constexpr std::int64_t kHugeItems = 1000000;

enum HexKind : std::uint64_t {
  kNodeKey = 1,
  kItemName = 2,
  kItemKey = 3,
  kOwnKey = 4,
  kNewNodeKey = 5,
  kOwnPrivateKey = 6,
};

// A distinct 64-hex-character text for every (kind, index).
std::string fake_hex(std::uint64_t kind, std::uint64_t index);

std::string node_key(std::int64_t index);
// 10.0.x.y, distinct for every node index.
std::string node_ip(std::int64_t index);
// The name of the owned item with id `index` + 1.
std::string item_name(std::int64_t index);
// The id (1..kNodes) of the node that holds finger `finger` (0..kFingersPerItem - 1) of the item
// with id `item` + 1. An item's fingers go to ten consecutive nodes, the items' first nodes
// spread over the whole table.
std::int64_t finger_node_id(std::int64_t item, std::int64_t finger);

// Creates the node database in `folder` (which becomes the program folder) and fills it in one
// transaction through prepared statements. Item ids are 1..items, node ids 1..kNodes.
void build_node_database(const std::filesystem::path& folder, std::int64_t items);

// build_node_database and the data files beside it: a whole node folder.
void build_node_folder(const std::filesystem::path& folder, std::int64_t items);

// The node folder with `items` owned items, built on first use under a temporary folder in /tmp
// that is removed when the program ends, and shared by every benchmark of that size. For
// kHugeItems, VELQUORRA_BENCH_HUGE may instead name a folder that `flush_driver --build FOLDER
// 1000000` built beforehand; it is used as it is and left in place.
const std::filesystem::path& node_folder(std::int64_t items);

// Makes node_folder(items) the program folder and the working directory, and returns it.
const std::filesystem::path& use_node_folder(std::int64_t items);

// The temporary folder that holds the node folders of this run, for benchmarks that need a
// private copy of one.
const std::filesystem::path& temporary_root();

}  // namespace velquorra::bench
