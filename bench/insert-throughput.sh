#!/usr/bin/env bash
# Throughput of owned-data insertion: insertions per second of 64 KiB items, beside their floor.
#
#   bench/insert-throughput.sh [BUILD_DIR]   BUILD_DIR defaults to "build" and must hold
#                                            bench/insert_throughput_driver and bench/insert_floor;
#                                            RUNS=N sets the runs per row (at least 5, default 5),
#                                            ITEMS=N the items each process inserts (default 100)
#
# Each row runs P processes at once, each inserting ITEMS items of 64 KiB (one file of random
# bytes) with one insert_file call per item: 1, 2, 4 and 8 processes on distinct items (process p
# inserts p<p>-0 .. p<p>-<ITEMS-1>), and 4 processes on shared items (all insert item-0 ..
# item-<ITEMS-1>, so every item gets 4 versions). Beside it the floor (bench/insert_floor.cpp) does
# the same with the same process count and the same item names: per item it writes the bytes to a
# temporary file, flushes it and its folder, commits one row with SQLite in the node database's
# journal mode and synchronous setting (rollback journal, FULL), renames the file into place and
# flushes that folder, the commit and rename under a lock of that folder as the node's are.
# Goal: with 1 process the node at most 1.3 times the floor's time per item.
#
# Every run starts from a new node folder whose database the library made (untimed) and a new floor
# folder; no key pair is needed, items of a node without one have no public key. All files live in
# a temporary folder in BUILD_DIR, so on the file system of the build, removed at the end. Node and
# floor run alternately, run by run, after one warm-up run of each; `sync` runs (untimed) between
# them so that neither pays for the write-back of the other. A time is the wall-clock time on the
# monotonic clock from the start of the first process to the end of the last; a rate is the row's
# insertions divided by the median time. Any failed process stops the script.
set -euo pipefail

build_dir=${1:-build}
runs=${RUNS:-5}
items=${ITEMS:-100}
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_number RUNS "$runs" 5 "a number of at least 5"
require_number ITEMS "$items" 1 "a positive number"
require_tools sync find
driver=$(bench_program "$build_dir" insert_throughput_driver)
floor=$(bench_program "$build_dir" insert_floor)

work=$(mktemp -d "$(realpath -e "$build_dir")/velquorra-bench-throughput-XXXXXX")
trap 'rm -rf "$work"' EXIT
item_bytes=$((64 * 1024))
head -c "$item_bytes" /dev/urandom >"$work/item"

# group.sh PROCESSES SHARED COUNT COMMAND...: runs PROCESSES copies of COMMAND at once, each with
# its item prefix and COUNT appended, and fails when any of them fails.
group="$work/group.sh"
cat >"$group" <<'SCRIPT'
processes=$1 shared=$2 count=$3
shift 3
pids=()
for ((p = 0; p < processes; p++)); do
  if ((shared)); then prefix=item; else prefix=p$p; fi
  "$@" "$prefix" "$count" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit "$status"
SCRIPT

# expect_files FOLDER COUNT WHAT: stops unless FOLDER holds exactly COUNT files of at least 64 KiB.
expect_files() {
  local found
  found=$(find "$1" -maxdepth 1 -type f -size +$((item_bytes - 1))c | wc -l)
  ((found == $2)) || { echo "bench: $3 left $found items in $1, expected $2" >&2; exit 1; }
}

# One row: PROCESSES SHARED. Prints the row of the table and adds it to $table.
table=""
measure_row() {
  local processes=$1 shared=$2 kind expected node_times="" floor_times="" t node folder
  if ((shared)); then kind=shared expected=$items; else kind=distinct expected=$((processes * items)); fi
  echo "Inserting $items items per process, $processes process(es), $kind items"
  for ((i = 0; i <= runs; i++)); do  # run 0 is the warm-up
    node=$(mktemp -d "$work/node-XXXXXX")
    "$driver" "$node" "$work" item setup 0
    sync
    t=$(timed "$work" "$work/node.out" bash "$group" \
      "$processes" "$shared" "$items" "$driver" "$node" "$work" item)
    expect_files "$node/data/local" "$expected" insert_throughput_driver
    [[ -z $(ls -A "$node/data/local/.pending") ]] || { echo "bench: pending versions left in $node" >&2; exit 1; }
    rm -rf "$node"
    sync
    ((i == 0)) || node_times+="$t"$'\n'

    folder=$(mktemp -d "$work/floor-XXXXXX")
    "$floor" "$folder" init
    sync
    t=$(timed "$work" "$work/floor.out" bash "$group" \
      "$processes" "$shared" "$items" "$floor" "$folder" run "$work/item")
    expect_files "$folder/local" "$expected" insert_floor
    rm -rf "$folder"
    sync
    ((i == 0)) || floor_times+="$t"$'\n'
  done
  local line
  line=$(awk -v p="$processes" -v kind="$kind" -v n="$((processes * items))" \
    -v node="$(median <<<"${node_times%$'\n'}")" -v floor="$(median <<<"${floor_times%$'\n'}")" 'BEGIN {
      printf "  %9d  %-8s  %10d  %9.1f  %9.1f  %6.2fx", p, kind, n, n / (node / 1e6), n / (floor / 1e6), node / floor
    }')
  echo "$line"
  table+="$line"$'\n'
}

for processes in 1 2 4 8; do measure_row "$processes" 0; done
measure_row 4 1

echo
echo "Insertion throughput, 64 KiB items, $items items per process ($runs runs each, medians)"
printf '  %9s  %-8s  %10s  %9s  %9s  %7s\n' processes items insertions node/s floor/s ratio
printf '%s' "$table"
awk -v r="$(sed -n '1s/.* \([0-9.]*\)x$/\1/p' <<<"$table")" 'BEGIN {
  printf "  1 process: node / floor %.2fx   goal <= 1.3x: %s\n", r, (r <= 1.3) ? "met" : "MISSED"
}'
