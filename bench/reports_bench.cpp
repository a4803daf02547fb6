// Per-call cost of the status reports and of the swicharoo candidate search on filled nodes:
// 1000 nodes, and 1k or 10k owned items with 10 fingers each, every item with its encrypted data
// file in data/local/ and one shared data file per ten items in data/<folder>/.
//
// Every benchmark takes the number of owned items as its argument. Each node folder is built once
// per size under a temporary folder in /tmp that is removed at exit; the benchmark makes it both
// the program folder and the working directory, as when the node runs from its own folder. The
// walk of "./data/" alone (get_shared_files_size) is measured beside the search, which runs it
// once per attempt that reaches the acceptance.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "node_fixture.hpp"
#include "silenced_output.hpp"
#include "velquorra/accept_swicharoo.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/locator.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = velquorra::database_connection;
namespace dq = velquorra::database_query;

using velquorra::bench::build_node_database;
using velquorra::bench::item_name;
using velquorra::bench::kFingersPerItem;
using velquorra::bench::node_key;
using velquorra::bench::SilencedOutput;
using velquorra::bench::temporary_root;

constexpr std::int64_t kOwnedFileBytes = 1024 + 8;
constexpr std::int64_t kSharedFileBytes = 4096;
constexpr std::int64_t kItemsPerSharedFile = 10;
constexpr std::int64_t kSharedFolders = 100;

void write_file(const fs::path& path, std::int64_t bytes) {
  std::ofstream file(path, std::ios::binary);
  const std::string content(static_cast<std::size_t>(bytes), 'x');
  file << content;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The encrypted data file of every owned item, and the shared data files.
void write_data_files(const fs::path& folder, std::int64_t items) {
  const fs::path local = folder / "data" / "local";
  fs::create_directories(local);
  for (std::int64_t item = 0; item < items; ++item) write_file(local / (item_name(item) + ".aes"), kOwnedFileBytes);
  for (std::int64_t shared = 0; shared < items / kItemsPerSharedFile; ++shared) {
    const fs::path peer_folder = folder / "data" / std::to_string(shared % kSharedFolders + 1);
    fs::create_directories(peer_folder);
    write_file(peer_folder / ("shared-" + std::to_string(shared)), kSharedFileBytes);
  }
}

// The node folder with `items` owned items, built on first use.
const fs::path& node_folder(std::int64_t items) {
  static std::map<std::int64_t, fs::path> folders;
  auto found = folders.find(items);
  if (found == folders.end()) {
    const fs::path folder = temporary_root() / ("items-" + std::to_string(items));
    build_node_database(folder, items * kFingersPerItem);
    write_data_files(folder, items);
    found = folders.emplace(items, folder).first;
  }
  return found->second;
}

// Makes the node folder of the benchmark's size the program folder and the working directory.
void use_node(const benchmark::State& state) {
  const fs::path& folder = node_folder(state.range(0));
  velquorra::locator::set_module_path(folder);
  fs::current_path(folder);
}

void set_integer_setting(std::string_view name, std::int64_t value) {
  db::update("UPDATE configuration_int SET value = ? WHERE name = ?", {value, std::string(name)});
}

// --- Status reports ----------------------------------------------------------------------------

void BM_FlushOwnedData(benchmark::State& state) {
  use_node(state);
  const SilencedOutput silenced;
  for (auto _ : state) dq::flush_owned_data();
  state.counters["items"] = static_cast<double>(state.range(0));
}

void BM_FlushKnownNodes(benchmark::State& state) {
  use_node(state);
  const SilencedOutput silenced;
  for (auto _ : state) dq::flush_known_nodes();
}

// --- Storage accounting and the candidate search -----------------------------------------------

void BM_GetSharedFilesSize(benchmark::State& state) {
  use_node(state);
  for (auto _ : state) benchmark::DoNotOptimize(dq::get_shared_files_size());
}

// A registered peer offers a small file: most draws qualify at once.
void BM_CandidateFound(benchmark::State& state) {
  use_node(state);
  const std::string peer = node_key(0);
  std::int64_t found = 0;
  for (auto _ : state) {
    const std::int64_t id = dq::get_valid_dataid_needing_finger_for_swicharoo(1000, peer, "their-item");
    if (id != 0) ++found;
  }
  state.counters["found_share"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

// A peer offers a file one byte over the size limit: every one of the 49 attempts reaches the
// acceptance, walks "./data/" and is refused.
void BM_CandidateNoneQualifies(benchmark::State& state) {
  use_node(state);
  const std::int64_t limit_kb = 64;
  set_integer_setting("swicharoo_file_maxsize_kb", limit_kb);
  const std::string peer = node_key(0);
  for (auto _ : state) {
    const std::int64_t id = dq::get_valid_dataid_needing_finger_for_swicharoo(limit_kb * 1024 + 1, peer, "their-item");
    if (id != 0) state.SkipWithError("an item qualified");
  }
  set_integer_setting("swicharoo_file_maxsize_kb", 65536);
}

void item_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("items")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FlushOwnedData)->Apply(item_sizes);
BENCHMARK(BM_FlushKnownNodes)->Apply(item_sizes);
BENCHMARK(BM_GetSharedFilesSize)->Apply(item_sizes);
BENCHMARK(BM_CandidateFound)->Apply(item_sizes);
BENCHMARK(BM_CandidateNoneQualifies)->Apply(item_sizes);

}  // namespace
