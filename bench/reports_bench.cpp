// Per-call cost of the status reports and of the swicharoo candidate search on filled nodes
// (bench/node_fixture.hpp): 1000 nodes and 1k, 10k or 100k owned items with 10 fingers each,
// every item with its encrypted data file in data/local/ and one shared data file per ten items.
//
// Every benchmark takes the number of owned items as its argument and runs in that node folder,
// which is both the program folder and the working directory. Beside the library's operations
// stand their floors (BM_Floor...): the statements and file-system calls the operation cannot do
// without, through SQLite's C API on a fresh connection per call and plain POSIX calls, so that
// each operation's cost reads as a ratio against work measured in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "item_sizes.hpp"
#include "node_fixture.hpp"
#include "silenced_output.hpp"
#include "sqlite_handles.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = velquorra::database_connection;
namespace dq = velquorra::database_query;

using velquorra::bench::bind_parameter;
using velquorra::bench::item_sizes;
using velquorra::bench::item_sizes_and_huge;
using velquorra::bench::kFingersPerItem;
using velquorra::bench::kItemsPerSharedFile;
using velquorra::bench::kOwnedFileBytes;
using velquorra::bench::kSharedFileBytes;
using velquorra::bench::kStaleFingersPerItem;
using velquorra::bench::node_key;
using velquorra::bench::open_database;
using velquorra::bench::prepare;
using velquorra::bench::SilencedOutput;
using velquorra::bench::SqliteConnection;
using velquorra::bench::SqliteStatement;
using velquorra::bench::step_row;
using velquorra::bench::use_node_folder;

// The swicharoo candidate search gives up after this many draws.
constexpr std::int64_t kCandidateAttempts = 49;

std::int64_t items_of(const benchmark::State& state) { return state.range(0); }

fs::path database_of(const benchmark::State& state) { return use_node_folder(items_of(state)) / "ostrelle.db"; }

void set_integer_setting(std::string_view name, std::int64_t value) {
  db::update("UPDATE configuration_int SET value = ? WHERE name = ?", {value, std::string(name)});
}

// What every owned item of the fixture wants, the schema's default.
constexpr std::int64_t kDefaultWantedFingers = 10;

void set_wanted_fingers(std::int64_t wanted) { db::update("UPDATE data_owned SET wanted_fingers = ?", {wanted}); }

// --- Floors: SQLite and the file system alone ------------------------------------------------

struct CloseFolder {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};
using OpenFolder = std::unique_ptr<DIR, CloseFolder>;

// The total size of the regular files under `path` (which ends in '/'), each looked at with
// lstat; folders are entered, symbolic links neither followed nor counted. `path` is a buffer
// the walk extends and gives back as it was.
std::int64_t walk_file_sizes(std::string& path) {
  const OpenFolder folder(::opendir(path.c_str()));
  if (!folder) return 0;
  const std::size_t length = path.size();
  std::int64_t total = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    path.resize(length);
    path += name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      path += '/';
      total += walk_file_sizes(path);
    } else if (S_ISREG(info.st_mode)) {
      total += info.st_size;
    }
  }
  path.resize(length);
  return total;
}

struct OwnedDataFloor {
  std::int64_t items = 0;
  std::int64_t finger_groups = 0;
  std::int64_t file_bytes = 0;
};

// What flush_owned_data cannot do without: every item's row with the columns it prints, the
// finger counts per item and version, and a stat of every item's data file.
OwnedDataFloor read_owned_data_floor(const fs::path& database) {
  const SqliteConnection connection = open_database(database);
  OwnedDataFloor floor;
  {
    const SqliteStatement items =
        prepare(connection.get(), "SELECT id, name, originalfilename, data_version, wanted_fingers FROM data_owned");
    std::string path = "data/local/";
    const std::size_t prefix = path.size();
    while (step_row(items.get())) {
      ++floor.items;
      benchmark::DoNotOptimize(sqlite3_column_int64(items.get(), 0));
      benchmark::DoNotOptimize(sqlite3_column_text(items.get(), 2));
      benchmark::DoNotOptimize(sqlite3_column_int64(items.get(), 3));
      benchmark::DoNotOptimize(sqlite3_column_int64(items.get(), 4));
      path.resize(prefix);
      path += velquorra::bench::column_text(items.get(), 1);
      path += ".aes";
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0) floor.file_bytes += info.st_size;
    }
  }
  const SqliteStatement groups =
      prepare(connection.get(), "SELECT dataid, data_version, COUNT(*) FROM finger GROUP BY dataid, data_version");
  while (step_row(groups.get())) {
    ++floor.finger_groups;
    benchmark::DoNotOptimize(sqlite3_column_int64(groups.get(), 2));
  }
  return floor;
}

void BM_FloorFlushOwnedData(benchmark::State& state) {
  const fs::path database = database_of(state);
  const std::int64_t items = items_of(state);
  for (auto _ : state) {
    const OwnedDataFloor floor = read_owned_data_floor(database);
    // Every item has fingers at two versions.
    if (floor.items != items || floor.finger_groups != 2 * items || floor.file_bytes != items * kOwnedFileBytes) {
      state.SkipWithError("the rows or files read are not the node's");
      break;
    }
  }
}

// What the candidate search cannot do without: its draws of owned items, and one walk of
// "./data/" for the storage accounting of the acceptance.
void BM_FloorCandidateSearch(benchmark::State& state) {
  const fs::path database = database_of(state);
  const std::int64_t expected_bytes =
      items_of(state) * kOwnedFileBytes + items_of(state) / kItemsPerSharedFile * kSharedFileBytes;
  for (auto _ : state) {
    std::int64_t drawn = 0;
    {
      const SqliteConnection connection = open_database(database);
      const SqliteStatement draw = prepare(connection.get(), "SELECT id FROM data_owned ORDER BY RANDOM() LIMIT 49");
      while (step_row(draw.get())) ++drawn;
    }
    std::string data_folder = "./data/";
    const std::int64_t bytes = walk_file_sizes(data_folder);
    if (drawn != kCandidateAttempts || bytes != expected_bytes) {
      state.SkipWithError("the draw or the walk did not see the node");
      break;
    }
  }
}

// What deciding that no drawn item qualifies cannot do without: its draws of owned items, and
// one scan of the finger table (here for the fingers of the first item drawn).
void BM_FloorCandidateDraws(benchmark::State& state) {
  const fs::path database = database_of(state);
  for (auto _ : state) {
    const SqliteConnection connection = open_database(database);
    std::int64_t drawn = 0;
    std::int64_t first_id = 0;
    {
      const SqliteStatement draw = prepare(connection.get(), "SELECT id FROM data_owned ORDER BY RANDOM() LIMIT 49");
      while (step_row(draw.get())) {
        if (drawn++ == 0) first_id = sqlite3_column_int64(draw.get(), 0);
      }
    }
    const SqliteStatement fingers = prepare(connection.get(), "SELECT COUNT(*) FROM finger WHERE dataid = ?");
    bind_parameter(fingers.get(), 1, first_id);
    std::int64_t count = 0;
    while (step_row(fingers.get())) count = sqlite3_column_int64(fingers.get(), 0);
    if (drawn != kCandidateAttempts || count != kFingersPerItem) {
      state.SkipWithError("the draw or the fingers are not the node's");
      break;
    }
  }
}

// --- Status reports ----------------------------------------------------------------------------

void BM_FlushOwnedData(benchmark::State& state) {
  use_node_folder(items_of(state));
  const SilencedOutput silenced;
  std::int64_t calls = 0;
  for (auto _ : state) {
    dq::flush_owned_data();
    ++calls;
  }
  // Two heading lines, then one line per item.
  if (silenced.lines() != calls * (items_of(state) + 2)) state.SkipWithError("the report is not one line per item");
}

void BM_FlushKnownNodes(benchmark::State& state) {
  use_node_folder(items_of(state));
  const SilencedOutput silenced;
  std::int64_t calls = 0;
  for (auto _ : state) {
    dq::flush_known_nodes();
    ++calls;
  }
  // Five lines of counts and headings; no node of the fixture has been tried, so none is good.
  if (silenced.lines() != calls * 5) state.SkipWithError("the report lists nodes that were never tried");
}

// --- Storage accounting and the candidate search -----------------------------------------------

void BM_GetSharedFilesSize(benchmark::State& state) {
  use_node_folder(items_of(state));
  const std::int64_t expected = items_of(state) / kItemsPerSharedFile * kSharedFileBytes;
  for (auto _ : state) {
    if (dq::get_shared_files_size() != expected) {
      state.SkipWithError("the shared files do not add up");
      break;
    }
  }
}

// A registered peer offers a small file: most draws qualify at once.
void BM_CandidateFound(benchmark::State& state) {
  use_node_folder(items_of(state));
  const std::string peer = node_key(0);
  for (auto _ : state) {
    const std::int64_t id = dq::get_valid_dataid_needing_finger_for_swicharoo(1000, peer, "their-item");
    if (id == 0) {
      state.SkipWithError("no item qualified in 49 draws");
      break;
    }
  }
}

// A peer offers a file one byte over the size limit: every one of the 49 attempts reaches the
// acceptance and is refused.
void BM_CandidateNoneQualifies(benchmark::State& state) {
  use_node_folder(items_of(state));
  const std::int64_t limit_kb = 64;
  set_integer_setting("swicharoo_file_maxsize_kb", limit_kb);
  const std::string peer = node_key(0);
  for (auto _ : state) {
    const std::int64_t id = dq::get_valid_dataid_needing_finger_for_swicharoo(limit_kb * 1024 + 1, peer, "their-item");
    if (id != 0) {
      state.SkipWithError("an item qualified");
      break;
    }
  }
  set_integer_setting("swicharoo_file_maxsize_kb", 65536);
}

// Every item already has the fingers it wants (its fingers at its highest version): no draw
// reaches the acceptance.
void BM_CandidateNoneNeedsFinger(benchmark::State& state) {
  use_node_folder(items_of(state));
  set_wanted_fingers(kFingersPerItem - kStaleFingersPerItem);
  const std::string peer = node_key(0);
  for (auto _ : state) {
    const std::int64_t id = dq::get_valid_dataid_needing_finger_for_swicharoo(1000, peer, "their-item");
    if (id != 0) {
      state.SkipWithError("an item qualified");
      break;
    }
  }
  set_wanted_fingers(kDefaultWantedFingers);
}

BENCHMARK(BM_FlushOwnedData)->Apply(item_sizes_and_huge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFlushOwnedData)->Apply(item_sizes_and_huge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushKnownNodes)->Apply(item_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSharedFilesSize)->Apply(item_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidateFound)->Apply(item_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidateNoneQualifies)->Apply(item_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidateNoneNeedsFinger)->Apply(item_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCandidateSearch)->Apply(item_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCandidateDraws)->Apply(item_sizes)->Unit(benchmark::kMillisecond);

}  // namespace
