#!/usr/bin/env bash
# Benchmark of reading an owned item back, as a whole process, against openssl doing the same
# decryption.
#
#   bench/extract.sh [BUILD_DIR]   BUILD_DIR defaults to "build" and must hold bench/insert_driver
#                                  and bench/extract_driver; RUNS=N sets the runs per command (at
#                                  least 5, default 5), SIZE_MIB=N the size of the item (default 512)
#
# A SIZE_MIB MiB random file is inserted once (`insert_driver NODE file ...`, untimed). Then
# `extract_driver NODE big out` (decrypts the item's data file into a new file, flushed before it
# takes its name) runs against `openssl enc -d -aes-256-ctr` of the same data file with the item's
# key and iv, followed by `sync` of its output, since openssl does not flush by itself. Goals:
# extract's median at most 1.0 times openssl's; extract_driver's median peak RSS at most 64 MiB,
# whatever SIZE_MIB is. `cp` of the data file followed by `sync` of the copy is shown beside them,
# without a goal: the cost of the reading and writing alone, since `openssl enc` works in small
# pieces and spends most of its time on them. The first extraction is compared byte for byte with
# the inserted file.
#
# All files live in a temporary folder in BUILD_DIR, so on the file system of the build, removed at
# the end. The two commands run alternately, run by run, after one warm-up run of each; the file
# cache is not dropped, but `sync` runs (untimed) between commands so that no command pays for the
# write-back of the one before it. Times are wall-clock times of the monotonic clock around each
# command.
set -euo pipefail

build_dir=${1:-build}
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-512}
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_number RUNS "$runs" 5 "a number of at least 5"
require_number SIZE_MIB "$size_mib" 1 "a positive number"
require_tools openssl sqlite3 cmp sync df
insert_driver=$(bench_program "$build_dir" insert_driver)
extract_driver=$(bench_program "$build_dir" extract_driver)

# The input, the item's data file and one output at a time.
needed_kib=$((3 * size_mib * 1024))
available_kib=$(df -Pk "$build_dir" | awk 'NR == 2 { print $4 }')
if ((available_kib < needed_kib)); then
  echo "bench: $build_dir has $((available_kib / 1024)) MiB free, the benchmark needs about" \
    "$((needed_kib / 1024)) MiB (3 times SIZE_MIB)" >&2
  exit 2
fi

work=$(mktemp -d "$(realpath -e "$build_dir")/velquorra-bench-extract-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The peak RSS a driver run reported in its output file $1, in KiB.
peak_rss() {
  local value
  value=$(sed -n 's/^peak_rss_kib=\([0-9][0-9]*\)$/\1/p' "$1")
  [[ -n $value ]] || { echo "bench: the driver reported no peak_rss_kib" >&2; cat "$1" >&2; exit 1; }
  echo "$value"
}

file_bytes=$((size_mib * 1024 * 1024))
node="$work/node"
mkdir "$node" "$work/file" "$work/out"
echo "Creating and inserting a $size_mib MiB random file"
head -c "$file_bytes" /dev/urandom >"$work/file/input"
timed "$work" "$work/insert.out" "$insert_driver" "$node" file big "$work/file" input >/dev/null
data_file="$node/data/local/big.aes"
[[ $(stat -c %s "$data_file") -eq $((file_bytes + 8)) ]] || { echo "bench: $data_file has the wrong size" >&2; exit 1; }

# The item's key, and its iv as the 16-byte big-endian counter block that openssl takes.
key=$(sqlite3 "$node/ostrelle.db" "SELECT key FROM data_owned WHERE name = 'big'")
iv=$(printf '%032x' "$(sqlite3 "$node/ostrelle.db" "SELECT iv FROM data_owned WHERE name = 'big'")")

"$extract_driver" "$node" big "$work/out/check" 2>"$work/extract.out" || { cat "$work/extract.out" >&2; exit 1; }
cmp -s "$work/file/input" "$work/out/check" || { echo "bench: the extraction differs from the input" >&2; exit 1; }
rm -f "$work/out/check" "$work/file/input"
sync

extract_times="" enc_times="" cp_times="" rss_values=""
echo "Extracting the $size_mib MiB item against openssl enc -d -aes-256-ctr + sync and cp + sync"
for ((i = 0; i <= runs; i++)); do  # run 0 is the warm-up
  t=$(timed "$work/out" "$work/extract.out" "$extract_driver" "$node" big out)
  rss=$(peak_rss "$work/extract.out")
  [[ $(stat -c %s "$work/out/out") -eq $file_bytes ]] || { echo "bench: the extraction has the wrong size" >&2; exit 1; }
  rm -f "$work/out/out"
  sync
  ((i == 0)) || { extract_times+="$t"$'\n'; rss_values+="$rss"$'\n'; }

  # shellcheck disable=SC2016 # the arguments expand in the inner shell
  t=$(timed "$work/out" "$work/enc.out" sh -c \
    'openssl enc -d -aes-256-ctr -K "$1" -iv "$2" -in "$3" -out out && sync out' sh "$key" "$iv" "$data_file")
  rm -f "$work/out/out"
  sync
  ((i == 0)) || enc_times+="$t"$'\n'

  # shellcheck disable=SC2016 # the argument expands in the inner shell
  t=$(timed "$work/out" "$work/cp.out" sh -c 'cp "$1" out && sync out' sh "$data_file")
  rm -f "$work/out/out"
  sync
  ((i == 0)) || cp_times+="$t"$'\n'
done
extract_times=${extract_times%$'\n'} enc_times=${enc_times%$'\n'} rss_values=${rss_values%$'\n'}
cp_times=${cp_times%$'\n'}

echo
echo "Summary ($runs runs each, medians)"
show "extract_driver ($size_mib MiB)" "$extract_times"
show "openssl enc -d -aes-256-ctr + sync of its output" "$enc_times"
show "cp of the data file + sync of the copy" "$cp_times"
awk -v a="$(median <<<"$extract_times")" -v b="$(median <<<"$enc_times")" 'BEGIN {
  r = a / b
  printf "  %-44s %8.2fx   goal <= 1.0x: %s\n", "extract / openssl enc -d", r, (r <= 1.0) ? "met" : "MISSED"
}'
awk -v a="$(median <<<"$extract_times")" -v b="$(median <<<"$cp_times")" 'BEGIN {
  printf "  %-44s %8.2fx   (no goal)\n", "extract / (cp + sync) of the data file", a / b
}'
awk -v kib="$(median <<<"$rss_values")" 'BEGIN {
  printf "  %-44s %7.1f MiB  goal <= 64 MiB: %s\n", "peak RSS of extract_driver (median)", kib / 1024,
    (kib <= 64 * 1024) ? "met" : "MISSED"
}'
