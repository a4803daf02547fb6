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

#include "node_fixture.hpp"
#include "silenced_output.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/locator.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = velquorra::database_connection;
namespace dq = velquorra::database_query;

using velquorra::bench::build_node_database;
using velquorra::bench::fake_hex;
using velquorra::bench::kFingersPerItem;
using velquorra::bench::kNewNodeKey;
using velquorra::bench::kNodes;
using velquorra::bench::kStaleFingersPerItem;
using velquorra::bench::node_ip;
using velquorra::bench::node_key;
using velquorra::bench::SilencedOutput;
using velquorra::bench::temporary_root;

// The folder of the shared database with `fingers` fingers, built on first use.
const fs::path& database_folder(std::int64_t fingers) {
  static std::map<std::int64_t, fs::path> folders;
  auto found = folders.find(fingers);
  if (found == folders.end()) {
    const fs::path folder = temporary_root() / ("fingers-" + std::to_string(fingers));
    build_node_database(folder, fingers);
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
