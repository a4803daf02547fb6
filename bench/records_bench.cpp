// Per-call latency of the node registry, finger and address-list queries on filled nodes
// (bench/node_fixture.hpp): 1000 nodes and 1k, 10k or 100k owned items with 10 fingers each
// (10k, 100k or 1M fingers).
//
// Every benchmark takes the number of owned items as its argument. The node folder of each size is
// built once and shared by the benchmarks of that size; only the one that registers new nodes works
// on a copy of its own database, so that the node table of the others keeps its size.
//
// Beside the operations stand their floors (BM_Floor...): the statement each operation cannot do
// without, through SQLite's C API on a fresh connection per call, scanning the table it must read
// once. The connection baselines (the library's connection running "SELECT 1", and one reading the
// schema and a single row by id) show what opening a connection costs on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "item_sizes.hpp"
#include "node_fixture.hpp"
#include "silenced_output.hpp"
#include "sqlite_handles.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/locator.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = velquorra::database_connection;
namespace dq = velquorra::database_query;

using velquorra::bench::bind_parameter;
using velquorra::bench::fake_hex;
using velquorra::bench::finger_node_id;
using velquorra::bench::item_name;
using velquorra::bench::item_sizes;
using velquorra::bench::kFingersPerItem;
using velquorra::bench::kNewNodeKey;
using velquorra::bench::kNodes;
using velquorra::bench::kOwnedVersion;
using velquorra::bench::kStaleFingersPerItem;
using velquorra::bench::node_folder;
using velquorra::bench::node_ip;
using velquorra::bench::node_key;
using velquorra::bench::open_database;
using velquorra::bench::prepare;
using velquorra::bench::SilencedOutput;
using velquorra::bench::SqliteConnection;
using velquorra::bench::SqliteStatement;
using velquorra::bench::step_row;
using velquorra::bench::temporary_root;
using velquorra::bench::use_node_folder;

std::int64_t items_of(const benchmark::State& state) { return state.range(0); }

// Makes the node folder of the benchmark's size the program folder and working directory, and
// returns its database.
fs::path use_database(const benchmark::State& state) { return use_node_folder(items_of(state)) / "ostrelle.db"; }

// A copy of that database of its own, for a benchmark that adds rows.
fs::path private_copy(std::int64_t items, std::string_view purpose) {
  const fs::path folder = temporary_root() / ("items-" + std::to_string(items) + "-" + std::string(purpose));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  fs::copy_file(node_folder(items) / "ostrelle.db", folder / "ostrelle.db");
  return folder;
}

std::int64_t count_rows(std::string_view table) {
  const std::optional<velquorra::Value> count = db::query_one("SELECT COUNT(*) FROM " + std::string(table));
  return count ? std::get<std::int64_t>(*count) : 0;
}

// Visits 0..count - 1, one index per call, in steps of a large prime (coprime to the sizes
// benchmarked), so that even a few calls reach across the whole table: a lookup that stops at
// its first match then costs what it costs on average, not what it costs at the first rows.
class SpreadOrder {
 public:
  explicit SpreadOrder(std::int64_t count) : count_(count) {}
  std::int64_t next() {
    const std::int64_t index = next_;
    next_ = (next_ + kStep) % count_;
    return index;
  }

 private:
  static constexpr std::int64_t kStep = 7919;
  std::int64_t count_;
  std::int64_t next_ = 0;
};

// The first column of the first row of `sql` with `values` bound, on a fresh connection, after
// stepping through every row; 0 when there is none.
template <typename... Values>
std::int64_t floor_lookup(const fs::path& database, std::string_view sql, const Values&... values) {
  const SqliteConnection connection = open_database(database);
  const SqliteStatement statement = prepare(connection.get(), sql);
  int index = 0;
  (bind_parameter(statement.get(), ++index, values), ...);
  std::optional<std::int64_t> first;
  while (step_row(statement.get())) {
    if (!first) first = sqlite3_column_int64(statement.get(), 0);
  }
  return first.value_or(0);
}

// --- Floors: SQLite alone ----------------------------------------------------------------------

// One scan of the finger table for one item: what every per-item finger lookup reads.
void BM_FloorFingerLookup(benchmark::State& state) {
  const fs::path database = use_database(state);
  SpreadOrder items(items_of(state));
  for (auto _ : state) {
    const std::int64_t item = items.next();
    if (floor_lookup(database, "SELECT COUNT(*) FROM finger WHERE dataid = ?", item + 1) != kFingersPerItem) {
      state.SkipWithError("an item does not have its fingers");
      break;
    }
  }
}

// One scan of the node table for a key: what get_nodeid and the registered-key check read.
void BM_FloorNodeLookup(benchmark::State& state) {
  const fs::path database = use_database(state);
  SpreadOrder nodes(kNodes);
  for (auto _ : state) {
    const std::int64_t node = nodes.next();
    if (floor_lookup(database, "SELECT id FROM node WHERE pubkey = ?", node_key(node)) != node + 1) {
      state.SkipWithError("a registered key was not found");
      break;
    }
  }
}

// An owned item's id by its name.
void BM_FloorItemLookup(benchmark::State& state) {
  const fs::path database = use_database(state);
  SpreadOrder items(items_of(state));
  for (auto _ : state) {
    const std::int64_t item = items.next();
    if (floor_lookup(database, "SELECT id FROM data_owned WHERE name = ?", item_name(item)) != item + 1) {
      state.SkipWithError("an item's name was not found");
      break;
    }
  }
}

// The draw of ten items and one scan of the finger table for stale fingers (bound to the first
// item drawn).
void BM_FloorStaleFingers(benchmark::State& state) {
  const fs::path database = use_database(state);
  for (auto _ : state) {
    const SqliteConnection connection = open_database(database);
    std::int64_t drawn = 0;
    std::int64_t first_id = 0;
    std::int64_t first_version = 0;
    {
      const SqliteStatement draw =
          prepare(connection.get(), "SELECT id, data_version FROM data_owned ORDER BY RANDOM() LIMIT 10");
      while (step_row(draw.get())) {
        if (drawn++ == 0) {
          first_id = sqlite3_column_int64(draw.get(), 0);
          first_version = sqlite3_column_int64(draw.get(), 1);
        }
      }
    }
    const SqliteStatement stale =
        prepare(connection.get(), "SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version < ?");
    bind_parameter(stale.get(), 1, first_id);
    bind_parameter(stale.get(), 2, first_version);
    std::int64_t count = 0;
    while (step_row(stale.get())) count = sqlite3_column_int64(stale.get(), 0);
    if (drawn != 10 || count != kStaleFingersPerItem) {
      state.SkipWithError("the draw or the stale fingers are not the node's");
      break;
    }
  }
}

// --- Baselines: the library's connection -------------------------------------------------------

void BM_ConnectSelect1(benchmark::State& state) {
  use_database(state);
  for (auto _ : state) benchmark::DoNotOptimize(db::query_one("SELECT 1"));
}

// "SELECT 1" names no table, so SQLite never reads the schema on that connection. The first
// statement that names one does; this adds that and one seek by row id, and nothing that grows
// with a table.
void BM_ConnectRowidLookup(benchmark::State& state) {
  use_database(state);
  SpreadOrder nodes(kNodes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(db::query_one("SELECT port FROM node WHERE id = ?", {nodes.next() + 1}));
  }
}

// --- Node registry -----------------------------------------------------------------------------

void BM_GetNodeid(benchmark::State& state) {
  use_database(state);
  SpreadOrder nodes(kNodes);
  for (auto _ : state) {
    const std::int64_t node = nodes.next();
    if (dq::get_nodeid(node_key(node)) != node + 1) {
      state.SkipWithError("a registered key was not found");
      break;
    }
  }
}

// A key that is already registered: the existence check and nothing more.
void BM_InsertNodeKnown(benchmark::State& state) {
  use_database(state);
  SpreadOrder nodes(kNodes);
  const SilencedOutput silenced;
  for (auto _ : state) {
    const std::int64_t node = nodes.next();
    dq::insert_node(node_ip(node), 46000, node_key(node));
  }
  if (silenced.lines() != 0 || count_rows("node") != kNodes) state.SkipWithError("a registered key was inserted again");
}

// A new key every call: every check, the printed line and the committed insertion. The node
// table grows by one row per call, on a copy of the database so that the others keep theirs.
void BM_InsertNodeNew(benchmark::State& state) {
  static std::uint64_t new_keys = 0;
  velquorra::locator::set_module_path(private_copy(items_of(state), "new-nodes"));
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
    // Only the even nodes (odd ids) have a recorded success.
    if (!id || *id < 1 || *id > kNodes || *id % 2 == 0) {
      state.SkipWithError("a node without a recorded success was drawn");
      break;
    }
  }
}

// --- Owned items -------------------------------------------------------------------------------

void BM_GetLinkDataidByName(benchmark::State& state) {
  use_database(state);
  SpreadOrder items(items_of(state));
  for (auto _ : state) {
    const std::int64_t item = items.next();
    if (dq::get_link_dataid_by_name(item_name(item)) != item + 1) {
      state.SkipWithError("an item's name was not found");
      break;
    }
  }
}

// --- Finger bookkeeping ------------------------------------------------------------------------

// The id of finger `finger` of the item with id `item` + 1: the fixture inserts them in order.
std::int64_t finger_id_of(std::int64_t item, std::int64_t finger) { return item * kFingersPerItem + finger + 1; }

void BM_GetAllFingers(benchmark::State& state) {
  use_database(state);
  SpreadOrder items(items_of(state));
  for (auto _ : state) {
    const std::int64_t item = items.next();
    const std::vector<std::int64_t> fingers = dq::get_all_fingers(item + 1);
    if (fingers.size() != static_cast<std::size_t>(kFingersPerItem) || fingers.front() != finger_id_of(item, 0)) {
      state.SkipWithError("an item does not have its fingers");
      break;
    }
  }
}

void BM_GetNumberOfFingers(benchmark::State& state) {
  use_database(state);
  SpreadOrder items(items_of(state));
  for (auto _ : state) {
    if (dq::get_number_of_fingers(items.next() + 1) != kFingersPerItem - kStaleFingersPerItem) {
      state.SkipWithError("wrong number of fingers at the highest version");
      break;
    }
  }
}

void BM_GetHighestVersion(benchmark::State& state) {
  use_database(state);
  SpreadOrder items(items_of(state));
  for (auto _ : state) {
    if (dq::get_highest_version(items.next() + 1) != kOwnedVersion) {
      state.SkipWithError("wrong highest finger version");
      break;
    }
  }
}

// The last of the item's fingers, by its node.
void BM_GetFingerId(benchmark::State& state) {
  use_database(state);
  SpreadOrder items(items_of(state));
  const std::int64_t last = kFingersPerItem - 1;
  for (auto _ : state) {
    const std::int64_t item = items.next();
    const std::optional<velquorra::Row> row = dq::get_finger_id(finger_node_id(item, last), item + 1);
    if (!row || row->size() != 1 || (*row)[0] != velquorra::Value(finger_id_of(item, last))) {
      state.SkipWithError("the finger of a node and item was not found");
      break;
    }
  }
}

void BM_GetFinger(benchmark::State& state) {
  use_database(state);
  SpreadOrder items(items_of(state));
  const std::int64_t last = kFingersPerItem - 1;
  for (auto _ : state) {
    const std::int64_t item = items.next();
    if (dq::get_finger(item + 1, finger_node_id(item, last)) != finger_id_of(item, last)) {
      state.SkipWithError("the finger of a registered node was not found");
      break;
    }
  }
}

void BM_GetStaleDataFingers(benchmark::State& state) {
  use_database(state);
  for (auto _ : state) {
    // Ten items drawn, each with its stale fingers.
    if (dq::get_stale_data_fingers().size() != static_cast<std::size_t>(10 * kStaleFingersPerItem)) {
      state.SkipWithError("wrong number of stale fingers");
      break;
    }
  }
}

// --- Address lists -----------------------------------------------------------------------------

// This node's entry and one per finger.
void BM_GetAddressList(benchmark::State& state) {
  use_database(state);
  SpreadOrder items(items_of(state));
  for (auto _ : state) {
    const std::string list = dq::get_address_list(items.next() + 1);
    if (std::count(list.begin(), list.end(), ',') != kFingersPerItem) {
      state.SkipWithError("the list does not name every holder");
      break;
    }
  }
}

// The item's fingers are on ten different nodes, so the map holds eleven entries.
void BM_GetAddressListAsDict(benchmark::State& state) {
  use_database(state);
  SpreadOrder items(items_of(state));
  for (auto _ : state) {
    if (dq::get_address_list_as_dict(items.next() + 1).size() != static_cast<std::size_t>(kFingersPerItem + 1)) {
      state.SkipWithError("the map does not hold every holder");
      break;
    }
  }
}

void in_microseconds(benchmark::internal::Benchmark* benchmark) {
  item_sizes(benchmark);
  benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ConnectSelect1)->Apply(in_microseconds);
BENCHMARK(BM_ConnectRowidLookup)->Apply(in_microseconds);
BENCHMARK(BM_FloorNodeLookup)->Apply(in_microseconds);
BENCHMARK(BM_GetNodeid)->Apply(in_microseconds);
BENCHMARK(BM_InsertNodeKnown)->Apply(in_microseconds);
BENCHMARK(BM_GetRandomNodeId)->Apply(in_microseconds);
BENCHMARK(BM_FloorItemLookup)->Apply(in_microseconds);
BENCHMARK(BM_GetLinkDataidByName)->Apply(in_microseconds);
BENCHMARK(BM_FloorFingerLookup)->Apply(in_microseconds);
BENCHMARK(BM_GetAllFingers)->Apply(in_microseconds);
BENCHMARK(BM_GetNumberOfFingers)->Apply(in_microseconds);
BENCHMARK(BM_GetHighestVersion)->Apply(in_microseconds);
BENCHMARK(BM_GetFingerId)->Apply(in_microseconds);
BENCHMARK(BM_GetFinger)->Apply(in_microseconds);
BENCHMARK(BM_GetAddressList)->Apply(in_microseconds);
BENCHMARK(BM_GetAddressListAsDict)->Apply(in_microseconds);
BENCHMARK(BM_FloorStaleFingers)->Apply(in_microseconds);
BENCHMARK(BM_GetStaleDataFingers)->Apply(in_microseconds);
BENCHMARK(BM_InsertNodeNew)->Apply(in_microseconds);

}  // namespace
