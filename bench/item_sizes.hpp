// The node sizes every bookkeeping benchmark runs at, as its argument "items": 1k, 10k and 100k
// owned items with 10 fingers each. VELQUORRA_BENCH_HUGE=1 in the environment adds 1M items
// (10M fingers) to the benchmarks registered with item_sizes_and_huge, for a run by hand: that
// node folder takes about 4 GiB under /tmp (a 4 KiB block per data file) and over a minute to build.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

namespace velquorra::bench {

inline constexpr std::int64_t kHugeItems = 1000000;

inline bool huge_run_requested() {
  const char* value = std::getenv("VELQUORRA_BENCH_HUGE");
  return value != nullptr && std::string_view(value) == "1";
}

inline void item_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("items")->Arg(1000)->Arg(10000)->Arg(100000);
}

inline void item_sizes_and_huge(benchmark::internal::Benchmark* benchmark) {
  item_sizes(benchmark);
  if (huge_run_requested()) benchmark->Arg(kHugeItems);
}

}  // namespace velquorra::bench
