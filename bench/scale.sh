#!/usr/bin/env bash
# The node's bookkeeping at scale against SQLite's own floor, measured in the same run.
#
#   bench/scale.sh [BUILD_DIR] [BENCHMARK_ARGS...]
#
# BUILD_DIR (default "build-bench") must hold bench/records_bench and bench/reports_bench, built
# with `cmake --build BUILD_DIR -j2 --target records_bench reports_bench` in a folder configured
# with -DCMAKE_BUILD_TYPE=Release. Runs both, one after the other, on 1000 nodes and 1k, 10k and
# 100k owned items with 10 fingers each: every benchmark REPETITIONS times (default 5), the
# repetitions of all benchmarks shuffled so that an operation and its floor meet the same
# background load. Then prints each operation's median per call beside its floor's median and
# their ratio, as the Markdown table of docs/performance.md ("Bookkeeping at scale").
# BENCHMARK_ARGS go to both programs, for example --benchmark_filter='Flush|Floor'.
#
#   OUT=FOLDER   keeps records.json and reports.json there (default: a temporary folder,
#                removed); `bench/scale_table.py [--wall] FOLDER/*.json` prints the table again
#   TIME=wall    the table in wall time instead of CPU time (see bench/scale_table.py)
#
# A whole run takes 10 to 20 minutes on a 2-core VM; the node folders take about 0.6 GB under /tmp
# while it lasts. VELQUORRA_BENCH_HUGE=1 adds 1M items to flush_owned_data and its floor (see
# docs/performance.md for that run and its memory).
set -euo pipefail

build_dir=${1:-build-bench}
shift $(($# > 0 ? 1 : 0))
repetitions=${REPETITIONS:-5}
if ! [[ $repetitions =~ ^[0-9]+$ ]] || ((repetitions < 2)); then
  echo "bench: REPETITIONS must be a number of at least 2 (the table shows medians)" >&2
  exit 2
fi
script_dir=$(cd "$(dirname "$0")" && pwd)

command -v python3 >/dev/null || { echo "bench: python3 is missing" >&2; exit 2; }
for program in records_bench reports_bench; do
  [[ -x $build_dir/bench/$program ]] || { echo "bench: no $build_dir/bench/$program (build it first)" >&2; exit 2; }
done

if [[ -n ${OUT:-} ]]; then
  out=$OUT
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi

for program in records reports; do
  echo "bench: running ${program}_bench ..." >&2
  "$build_dir/bench/${program}_bench" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/$program.json" --benchmark_out_format=json \
    "$@" >&2
done

table_args=()
[[ ${TIME:-} == wall ]] && table_args+=(--wall)
python3 "$script_dir/scale_table.py" "${table_args[@]}" "$out/records.json" "$out/reports.json"
