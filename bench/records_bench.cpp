// Per-call latency of the node registry and finger bookkeeping queries on filled node databases:
// 1000 nodes, and 1k, 10k or 100k fingers (10 fingers per owned item, so 100, 1k or 10k items).
//
// Every benchmark takes the finger count as its argument. Each database is built once per size,
// in a folder under a temporary folder in /tmp that is removed at exit, and shared by the
// benchmarks of that size; only the one that registers new nodes works on a copy of its own, so
// that the node table of the others keeps its size. The baselines (one connection running
// "SELECT 1", and one reading the schema and a single row by id) separate what opening a
// connection costs from what the queries themselves cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "silenced_output.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/locator.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = velquorra::database_connection;
namespace dq = velquorra::database_query;

constexpr std::int64_t kNodes = 1000;
constexpr std::int64_t kFingersPerItem = 10;
// Of each item's fingers, this many still hold version 1 while the item is at version 2.
constexpr std::int64_t kStaleFingersPerItem = 3;
constexpr std::int64_t kOwnedVersion = 2;

using velquorra::bench::SilencedOutput;

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A distinct 64-hex-character text for every (kind, index): fake keys and item names.
std::string fake_hex(std::uint64_t kind, std::uint64_t index) {
  std::string hex;
  hex.reserve(64);
  char piece[17];
  for (std::uint64_t part = 0; part < 4; ++part) {
    std::snprintf(piece, sizeof piece, "%016llx",
                  static_cast<unsigned long long>(splitmix64((kind << 56) ^ (index << 2) ^ part)));
    hex += piece;
  }
  return hex;
}

enum : std::uint64_t { kNodeKey = 1, kItemName = 2, kItemKey = 3, kOwnKey = 4, kNewNodeKey = 5 };

std::string node_key(std::int64_t index) { return fake_hex(kNodeKey, static_cast<std::uint64_t>(index)); }

std::string node_ip(std::int64_t index) {
  return "10.0." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

// The temporary folder holding every database of this run, removed when the program ends.
class TemporaryRoot {
 public:
  TemporaryRoot() {
    std::string pattern = (fs::temp_directory_path() / "velquorra-records-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  TemporaryRoot(const TemporaryRoot&) = delete;
  TemporaryRoot& operator=(const TemporaryRoot&) = delete;
  ~TemporaryRoot() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& temporary_root() {
  static const TemporaryRoot root;
  return root.path();
}

// Creates the node database in `folder` and fills it in one transaction.
void build_database(const fs::path& folder, std::int64_t fingers) {
  fs::create_directories(folder);
  velquorra::locator::set_module_path(folder);
  {
    const SilencedOutput silenced;
    velquorra::generate_database::create_software_database();
  }
  std::optional<db::Connection> connection = db::get_connection();
  if (!connection) throw std::runtime_error("cannot open the new node database in " + folder.string());

  // The default settings already hold an `ip`; give it an address no registered node has.
  (void)connection->execute("UPDATE configuration_string SET value = '1.2.3.4' WHERE name = 'ip'");
  for (std::int64_t node = 0; node < kNodes; ++node) {
    (void)connection->execute(node % 2 == 0 ? "INSERT INTO node (ip, port, pubkey, last_connection_unixtime) "
                                              "VALUES (?, ?, ?, DateTime('now'))"
                                            : "INSERT INTO node (ip, port, pubkey) VALUES (?, ?, ?)",
                              {node_ip(node), std::string("46000"), node_key(node)});
  }
  const std::string own_key = fake_hex(kOwnKey, 0);
  const std::int64_t items = fingers / kFingersPerItem;
  for (std::int64_t item = 0; item < items; ++item) {
    (void)connection->execute(
        "INSERT INTO data_owned (name, key, iv, next_safe_iv, data_version, pubkey) VALUES (?, ?, 0, 10, ?, ?)",
        {fake_hex(kItemName, static_cast<std::uint64_t>(item)), fake_hex(kItemKey, static_cast<std::uint64_t>(item)),
         kOwnedVersion, own_key});
  }
  // Item ids are 1..items and node ids 1..kNodes, in insertion order. The fingers of an item go
  // to ten consecutive nodes, the items' starting nodes spread over the whole table.
  for (std::int64_t item = 0; item < items; ++item) {
    for (std::int64_t k = 0; k < kFingersPerItem; ++k) {
      const std::int64_t node_id = (item * 7 + k) % kNodes + 1;
      const std::int64_t version = k < kStaleFingersPerItem ? kOwnedVersion - 1 : kOwnedVersion;
      (void)connection->execute("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)",
                                {node_id, item + 1, version});
    }
  }
  connection->commit();
}

// The folder of the shared database with `fingers` fingers, built on first use.
const fs::path& database_folder(std::int64_t fingers) {
  static std::map<std::int64_t, fs::path> folders;
  auto found = folders.find(fingers);
  if (found == folders.end()) {
    const fs::path folder = temporary_root() / ("fingers-" + std::to_string(fingers));
    build_database(folder, fingers);
    found = folders.emplace(fingers, folder).first;
  }
  return found->second;
}

// A copy of that database of its own, for a benchmark that adds rows.
fs::path private_copy(std::int64_t fingers, std::string_view purpose) {
  const fs::path source = database_folder(fingers);
  const fs::path folder = temporary_root() / ("fingers-" + std::to_string(fingers) + "-" + std::string(purpose));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  fs::copy_file(source / "ostrelle.db", folder / "ostrelle.db");
  return folder;
}

// Makes the shared database of the benchmark's size the program folder.
void use_database(const benchmark::State& state) {
  velquorra::locator::set_module_path(database_folder(state.range(0)));
}

std::int64_t items_of(const benchmark::State& state) { return state.range(0) / kFingersPerItem; }

std::int64_t count_rows(std::string_view table) {
  const std::optional<velquorra::Value> count = db::query_one("SELECT COUNT(*) FROM " + std::string(table));
  return count ? std::get<std::int64_t>(*count) : 0;
}

// --- Baseline: one connection, one trivial statement ----------------------------------------

void BM_ConnectSelect1(benchmark::State& state) {
  use_database(state);
  for (auto _ : state) benchmark::DoNotOptimize(db::query_one("SELECT 1"));
}

// "SELECT 1" names no table, so SQLite never reads the schema on that connection. The first
// statement that names one does; this adds that and one seek by row id, and nothing that grows
// with a table.
void BM_ConnectRowidLookup(benchmark::State& state) {
  use_database(state);
  std::int64_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db::query_one("SELECT port FROM node WHERE id = ?", {next + 1}));
    next = (next + 1) % kNodes;
  }
}

// --- Node registry --------------------------------------------------------------------------

void BM_GetNodeid(benchmark::State& state) {
  use_database(state);
  std::vector<std::string> keys;
  for (std::int64_t node = 0; node < kNodes; ++node) keys.push_back(node_key(node));
  std::size_t next = 0;
  for (auto _ : state) {
    const std::int64_t id = dq::get_nodeid(keys[next]);
    if (id == 0) {
      state.SkipWithError("a registered key was not found");
      break;
    }
    benchmark::DoNotOptimize(id);
    next = (next + 1) % keys.size();
  }
}

// A key that is already registered: the existence check and nothing more.
void BM_InsertNodeKnown(benchmark::State& state) {
  use_database(state);
  std::vector<std::string> keys;
  for (std::int64_t node = 0; node < kNodes; ++node) keys.push_back(node_key(node));
  std::size_t next = 0;
  const SilencedOutput silenced;
  for (auto _ : state) {
    dq::insert_node(node_ip(static_cast<std::int64_t>(next)), 46000, keys[next]);
    next = (next + 1) % keys.size();
  }
}

// A new key every call: every check, the printed line and the committed insertion. The node
// table grows by one row per call, on a copy of the database so that the others keep theirs.
void BM_InsertNodeNew(benchmark::State& state) {
  static std::uint64_t new_keys = 0;
  velquorra::locator::set_module_path(private_copy(state.range(0), "new-nodes"));
  {
    const SilencedOutput silenced;
    for (auto _ : state) {
      const std::uint64_t index = new_keys++;
      dq::insert_node("10.1." + std::to_string(index / 250 % 250) + "." + std::to_string(index % 250 + 1), 46000,
                      fake_hex(kNewNodeKey, index));
    }
  }
  state.counters["nodes_after"] = static_cast<double>(count_rows("node"));
}

void BM_GetRandomNodeId(benchmark::State& state) {
  use_database(state);
  for (auto _ : state) {
    const std::optional<std::int64_t> id = dq::get_random_node_id();
    if (!id) {
      state.SkipWithError("no node qualified");
      break;
    }
    benchmark::DoNotOptimize(id);
  }
}

// --- Finger bookkeeping ---------------------------------------------------------------------

void BM_GetAllFingers(benchmark::State& state) {
  use_database(state);
  const std::int64_t items = items_of(state);
  std::int64_t next = 0;
  for (auto _ : state) {
    const std::vector<std::int64_t> fingers = dq::get_all_fingers(next + 1);
    if (fingers.size() != static_cast<std::size_t>(kFingersPerItem)) {
      state.SkipWithError("an item does not have its fingers");
      break;
    }
    benchmark::DoNotOptimize(fingers.data());
    next = (next + 1) % items;
  }
}

void BM_GetNumberOfFingers(benchmark::State& state) {
  use_database(state);
  const std::int64_t items = items_of(state);
  std::int64_t next = 0;
  for (auto _ : state) {
    const std::int64_t count = dq::get_number_of_fingers(next + 1);
    if (count != kFingersPerItem - kStaleFingersPerItem) {
      state.SkipWithError("wrong number of fingers at the highest version");
      break;
    }
    benchmark::DoNotOptimize(count);
    next = (next + 1) % items;
  }
}

void BM_GetStaleDataFingers(benchmark::State& state) {
  use_database(state);
  std::size_t stale = 0;
  for (auto _ : state) {
    const std::vector<dq::StaleFinger> fingers = dq::get_stale_data_fingers();
    stale += fingers.size();
    benchmark::DoNotOptimize(fingers.data());
  }
  state.counters["stale_per_call"] = benchmark::Counter(static_cast<double>(stale), benchmark::Counter::kAvgIterations);
}

void finger_counts(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("fingers")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ConnectSelect1)->Apply(finger_counts);
BENCHMARK(BM_ConnectRowidLookup)->Apply(finger_counts);
BENCHMARK(BM_GetNodeid)->Apply(finger_counts);
BENCHMARK(BM_InsertNodeKnown)->Apply(finger_counts);
BENCHMARK(BM_GetRandomNodeId)->Apply(finger_counts);
BENCHMARK(BM_GetAllFingers)->Apply(finger_counts);
BENCHMARK(BM_GetNumberOfFingers)->Apply(finger_counts);
BENCHMARK(BM_GetStaleDataFingers)->Apply(finger_counts);
BENCHMARK(BM_InsertNodeNew)->Apply(finger_counts);

}  // namespace
