#!/usr/bin/env bash
# Benchmarks of owned-data insertion, as whole processes, against the tools doing the same work.
#
#   bench/insert.sh [BUILD_DIR]    BUILD_DIR defaults to "build" and must hold bench/insert_driver;
#                                  RUNS=N sets the runs per command (at least 5, default 5),
#                                  SIZE_MIB=N the size of the inserted file (default 1024)
#
# 1. Inserting a SIZE_MIB MiB random file (`insert_driver NODE file ...`) against `cp` of the same
#    file, `cp` followed by `sync` of the copy (insertion flushes its data file before it renames
#    it into place), and `openssl enc -aes-256-ctr`. Goals: insertion's median at most 1.3 times
#    cp's and at most 1.0 times openssl's; the driver's median peak RSS at most 64 MiB.
# 2. Inserting a copy of /usr/include as a folder (`insert_driver NODE folder incl BASE include .`)
#    against `tar --format=gnu -cf - include | gzip -9 > out.tar.gz` in the same folder.
#    Goal: insertion's median at most 1.1 times tar's.
#
# Every insertion is a first one, into a new node folder. All files live in a temporary folder in
# BUILD_DIR, so on the file system of the build, removed at the end. The commands of each
# comparison run alternately, run by run, after one warm-up run of each; the file cache is not
# dropped, but `sync` runs (untimed) between commands so that no command pays for the write-back
# of the one before it. Times are wall-clock times of the monotonic clock around each command.
set -euo pipefail

build_dir=${1:-build}
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-1024}
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_number RUNS "$runs" 5 "a number of at least 5"
require_number SIZE_MIB "$size_mib" 1 "a positive number"
require_tools openssl tar gzip sync df du
driver=$(bench_program "$build_dir" insert_driver)
[[ -d /usr/include ]] || { echo "bench: /usr/include is missing" >&2; exit 2; }

# The big file, one copy of it at a time and, for the folder, its copy and two archives.
include_kib=$(du -sk /usr/include | awk '{ print $1 }')
needed_kib=$((3 * size_mib * 1024 + 3 * include_kib))
available_kib=$(df -Pk "$build_dir" | awk 'NR == 2 { print $4 }')
if ((available_kib < needed_kib)); then
  echo "bench: $build_dir has $((available_kib / 1024)) MiB free, the benchmark needs about" \
    "$((needed_kib / 1024)) MiB (3 times SIZE_MIB and 3 times /usr/include)" >&2
  exit 2
fi

work=$(mktemp -d "$(realpath -e "$build_dir")/velquorra-bench-insert-XXXXXX")
trap 'rm -rf "$work"' EXIT

# ratio LABEL TIMES_A TIMES_B [GOAL]: the ratio of the medians, checked against GOAL if given.
# Adds a line to the summary.
summary=""
ratio() {
  local line
  line=$(awk -v label="$1" -v a="$(median <<<"$2")" -v b="$(median <<<"$3")" -v goal="${4:-}" 'BEGIN {
    r = a / b
    if (goal == "") printf "  %-44s %8.2fx   (no goal)\n", label, r
    else printf "  %-44s %8.2fx   goal <= %sx: %s\n", label, r, goal, (r <= goal) ? "met" : "MISSED"
  }')
  echo "$line"
  summary+="$line"$'\n'
}

# The peak RSS an insert_driver run reported in its output file $1, in KiB.
peak_rss() {
  local value
  value=$(sed -n 's/^peak_rss_kib=\([0-9][0-9]*\)$/\1/p' "$1")
  [[ -n $value ]] || { echo "bench: insert_driver reported no peak_rss_kib" >&2; cat "$1" >&2; exit 1; }
  echo "$value"
}

new_node_folder() { mktemp -d "$work/node-XXXXXX"; }

# Checks that the insertion into node folder $1 stored the item $2 with at least $3 bytes.
check_item() {
  local item="$1/data/local/$2.aes" size
  size=$(stat -c %s "$item" 2>/dev/null) || { echo "bench: the insertion stored no $item" >&2; exit 1; }
  ((size >= $3)) || { echo "bench: $item has $size bytes, expected at least $3" >&2; exit 1; }
}

# --- 1. A file -------------------------------------------------------------------------------
file_bytes=$((size_mib * 1024 * 1024))
mkdir "$work/file"
echo "Creating a $size_mib MiB random file"
head -c "$file_bytes" /dev/urandom >"$work/file/input"
sync
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)

insert_times="" cp_times="" cp_sync_times="" enc_times="" rss_values=""
echo "Inserting a $size_mib MiB file against cp, cp + sync and openssl enc -aes-256-ctr"
for ((i = 0; i <= runs; i++)); do  # run 0 is the warm-up
  node=$(new_node_folder)
  t=$(timed "$work" "$work/insert.out" "$driver" "$node" file big "$work/file" input)
  check_item "$node" big "$file_bytes"
  rss=$(peak_rss "$work/insert.out")
  rm -rf "$node"
  sync
  ((i == 0)) || { insert_times+="$t"$'\n'; rss_values+="$rss"$'\n'; }

  t=$(timed "$work/file" "$work/cp.out" cp input out)
  rm -f "$work/file/out"
  sync
  ((i == 0)) || cp_times+="$t"$'\n'

  t=$(timed "$work/file" "$work/cp_sync.out" sh -c 'cp input out && sync out')
  rm -f "$work/file/out"
  sync
  ((i == 0)) || cp_sync_times+="$t"$'\n'

  t=$(timed "$work/file" "$work/enc.out" openssl enc -aes-256-ctr -K "$key" -iv "$iv" -in input -out out)
  rm -f "$work/file/out"
  sync
  ((i == 0)) || enc_times+="$t"$'\n'
done
insert_times=${insert_times%$'\n'} cp_times=${cp_times%$'\n'} cp_sync_times=${cp_sync_times%$'\n'}
enc_times=${enc_times%$'\n'} rss_values=${rss_values%$'\n'}
rm -f "$work/file/input"

show "insert_driver file ($size_mib MiB)" "$insert_times"
show "cp" "$cp_times"
show "cp + sync of the copy" "$cp_sync_times"
show "openssl enc -aes-256-ctr" "$enc_times"
ratio "insert / cp" "$insert_times" "$cp_times" 1.3
ratio "insert / (cp + sync)" "$insert_times" "$cp_sync_times"
ratio "insert / openssl enc" "$insert_times" "$enc_times" 1.0
rss_line=$(awk -v kib="$(median <<<"$rss_values")" 'BEGIN {
  printf "  %-44s %7.1f MiB  goal <= 64 MiB: %s\n", "peak RSS of insert_driver file (median)", kib / 1024,
    (kib <= 64 * 1024) ? "met" : "MISSED"
}')
echo "$rss_line"
summary+="$rss_line"$'\n'

# --- 2. A folder -----------------------------------------------------------------------------
base="$work/folder"
mkdir "$base"
cp -a /usr/include "$base/include"
sync

folder_times="" tar_times="" aes_bytes=0 tar_bytes=0
echo "Inserting a copy of /usr/include ($((include_kib / 1024)) MiB) against tar | gzip -9"
for ((i = 0; i <= runs; i++)); do  # run 0 is the warm-up
  node=$(new_node_folder)
  t=$(timed "$work" "$work/folder.out" "$driver" "$node" folder incl "$base" include .)
  check_item "$node" incl 1
  [[ ! -e $base/incl.tar.gz ]] || { echo "bench: the insertion left its archive behind" >&2; exit 1; }
  aes_bytes=$(stat -c %s "$node/data/local/incl.aes")
  rm -rf "$node"
  sync
  ((i == 0)) || folder_times+="$t"$'\n'

  t=$(timed "$base" "$work/tar.out" bash -c 'set -o pipefail; tar --format=gnu -cf - include | gzip -9 >out.tar.gz')
  tar_bytes=$(stat -c %s "$base/out.tar.gz")
  rm -f "$base/out.tar.gz"
  sync
  ((i == 0)) || tar_times+="$t"$'\n'
done
folder_times=${folder_times%$'\n'} tar_times=${tar_times%$'\n'}

show "insert_driver folder (/usr/include)" "$folder_times"
show "tar --format=gnu | gzip -9" "$tar_times"
ratio "insert folder / tar | gzip -9" "$folder_times" "$tar_times" 1.1
echo "  (stored item $((aes_bytes / 1024)) KiB, out.tar.gz $((tar_bytes / 1024)) KiB)"

echo
echo "Summary ($runs runs each, medians)"
printf '%s' "$summary"
