// Cost of recovering interrupted insertions at start-up, on filled nodes: 1000 nodes and 1k, 10k
// or 100k owned items with 10 fingers each, every item with a data file in data/local/.
//
// With nothing to repair (the usual start), recovery only looks at the pending folder. With one
// abandoned version it also reads every item's row to find the one the version belongs to; that
// case is measured beside it, together with the floor of that read: the same statement stepped
// through SQLite's C API on a fresh connection.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "insert_data/pending_version.hpp"
#include "node_fixture.hpp"
#include "silenced_output.hpp"
#include "sqlite_handles.hpp"
#include "velquorra/insert_data.hpp"

namespace {

namespace fs = std::filesystem;

using velquorra::bench::item_name;
using velquorra::bench::open_database;
using velquorra::bench::prepare;
using velquorra::bench::SilencedOutput;
using velquorra::bench::SqliteConnection;
using velquorra::bench::SqliteStatement;
using velquorra::bench::step_row;

// The shared node folder of the benchmark's size, with the pending folder that insertion would
// have created, as the program folder and the working directory.
const fs::path& use_node(const benchmark::State& state) {
  const fs::path& folder = velquorra::bench::use_node_folder(state.range(0));
  fs::create_directories(folder / "data" / "local" / ".pending");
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
  const fs::path database = folder / "ostrelle.db";
  for (auto _ : state) {
    const SqliteConnection connection = open_database(database);
    const SqliteStatement statement = prepare(connection.get(), "SELECT name, key, iv FROM data_owned ORDER BY id");
    std::int64_t bytes = 0;
    while (step_row(statement.get())) bytes += sqlite3_column_bytes(statement.get(), 0);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FloorReadEveryItemRow)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
