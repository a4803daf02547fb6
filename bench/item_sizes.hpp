// The node sizes every bookkeeping benchmark runs at, as its argument "items": 1k, 10k and 100k
// owned items with 10 fingers each. VELQUORRA_BENCH_HUGE in the environment adds 1M items (10M
// fingers) to the benchmarks registered with item_sizes_and_huge, for a run by hand: "1" builds
// that node folder under /tmp for the run (about 5 GB, a 4 KiB block per data file), a folder
// path uses the one `flush_driver --build FOLDER 1000000` built (bench/node_fixture.hpp).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

#include "node_fixture.hpp"

namespace velquorra::bench {

inline bool huge_run_requested() {
  const char* value = std::getenv("VELQUORRA_BENCH_HUGE");
  return value != nullptr && !std::string_view(value).empty() && std::string_view(value) != "0";
}

inline void item_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("items")->Arg(1000)->Arg(10000)->Arg(100000);
}

inline void item_sizes_and_huge(benchmark::internal::Benchmark* benchmark) {
  item_sizes(benchmark);
  if (huge_run_requested()) benchmark->Arg(kHugeItems);
}

}  // namespace velquorra::bench
