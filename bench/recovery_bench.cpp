// Cost of recovering interrupted insertions at start-up, on filled nodes: 1000 nodes and 1k, 10k
// or 100k owned items with 10 fingers each, every item with a data file in data/local/.
//
// With nothing to repair (the usual start), recovery only looks at the pending folder. With one
// abandoned version it also reads every item's row to find the one the version belongs to; that
// case is measured beside it, together with the floor of that read: the same statement stepped
// through SQLite's C API on a fresh connection.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "insert_data/pending_version.hpp"
#include "node_fixture.hpp"
#include "silenced_output.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/locator.hpp"

namespace {

namespace fs = std::filesystem;

using velquorra::bench::build_node_database;
using velquorra::bench::item_name;
using velquorra::bench::kFingersPerItem;
using velquorra::bench::SilencedOutput;
using velquorra::bench::temporary_root;

// The node folder with `items` owned items, built on first use.
const fs::path& node_folder(std::int64_t items) {
  static std::map<std::int64_t, fs::path> folders;
  auto found = folders.find(items);
  if (found == folders.end()) {
    const fs::path folder = temporary_root() / ("items-" + std::to_string(items));
    build_node_database(folder, items * kFingersPerItem);
    const fs::path pending = folder / "data" / "local" / ".pending";
    fs::create_directories(pending);
    for (std::int64_t item = 0; item < items; ++item) {
      std::ofstream(folder / "data" / "local" / (item_name(item) + ".aes"), std::ios::binary) << "data file";
    }
    found = folders.emplace(items, folder).first;
  }
  return found->second;
}

const fs::path& use_node(const benchmark::State& state) {
  const fs::path& folder = node_folder(state.range(0));
  velquorra::locator::set_module_path(folder);
  fs::current_path(folder);
  return folder;
}

// An abandoned version of the item in the middle: a pending file that no insertion holds, whose
// nonce is not the row's, so recovery removes it.
void abandon_a_version(const fs::path& folder, std::int64_t items) {
  const velquorra::Bytes key(32, 0xab);
  const auto tag = velquorra::insert_data::pending_tag(item_name(items / 2), key, 1u << 30);
  const std::string name = tag.item + "." + tag.key + "." + std::to_string(1u << 30) + ".000000000000";
  std::ofstream(folder / "data" / "local" / ".pending" / name, std::ios::binary) << "abandoned";
}

void BM_RecoverNothingPending(benchmark::State& state) {
  use_node(state);
  const SilencedOutput silenced;
  for (auto _ : state) velquorra::insert_data::recover_owned_data();
}
BENCHMARK(BM_RecoverNothingPending)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_RecoverOneAbandonedVersion(benchmark::State& state) {
  const fs::path& folder = use_node(state);
  const SilencedOutput silenced;
  for (auto _ : state) {
    state.PauseTiming();
    abandon_a_version(folder, state.range(0));
    state.ResumeTiming();
    velquorra::insert_data::recover_owned_data();
  }
}
BENCHMARK(BM_RecoverOneAbandonedVersion)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The floor of the case above: the items' rows read once through SQLite itself.
void BM_FloorReadEveryItemRow(benchmark::State& state) {
  const fs::path& folder = use_node(state);
  const std::string path = (folder / "ostrelle.db").string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, key, iv FROM data_owned ORDER BY id", -1, &statement, nullptr);
    std::int64_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) bytes += sqlite3_column_bytes(statement, 0);
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_FloorReadEveryItemRow)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
