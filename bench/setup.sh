#!/usr/bin/env bash
# Benchmarks of the setup tool against the work it cannot avoid.
#
#   bench/setup.sh [BUILD_DIR]     BUILD_DIR defaults to "build"; RUNS=N sets the runs per
#                                  command (at least 10, default 31, since the time a key
#                                  generation takes varies widely from run to run)
#
# 1. A first run in an empty folder (database, 4096-bit key pair, notice) against
#    `openssl genrsa 4096`. Goal: setup's median at most 1.2 times openssl's.
# 2. A re-run (database and keys present) against `sqlite3 ostrelle.db 'SELECT 1'`.
#    Goal: setup's median at most 5 times sqlite3's.
#
# Everything runs inside a private network namespace (`unshare --net`, needs root), so the IP
# responder is unreachable and setup's address lookup fails at once without any traffic leaving
# the machine. The two commands of each pair run alternately, in temporary folders made for this
# run (a new node folder for every first run) and removed at the end.
set -euo pipefail

build_dir=${1:-build}
runs=${RUNS:-31}
if ! [[ $runs =~ ^[0-9]+$ ]] || ((runs < 10)); then
  echo "bench: RUNS must be a number of at least 10" >&2
  exit 2
fi

if [[ ${VELQUORRA_BENCH_NAMESPACE:-} != 1 ]]; then
  for tool in unshare openssl sqlite3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
  done
  setup_binary=$(realpath -e "$build_dir/setup/setup" 2>/dev/null) || {
    echo "bench: no setup binary in $build_dir/setup (build it first)" >&2
    exit 2
  }
  exec unshare --net --fork env VELQUORRA_BENCH_NAMESPACE=1 VELQUORRA_BENCH_SETUP="$setup_binary" \
    RUNS="$runs" bash "$0" "$build_dir"
fi

# --- Inside the namespace ------------------------------------------------------------------
setup_binary=${VELQUORRA_BENCH_SETUP:?}
ip link set lo up 2>/dev/null || true
work=$(mktemp -d "${TMPDIR:-/tmp}/velquorra-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now_us() { local t=$EPOCHREALTIME; echo "${t//[.,]/}"; }

# Runs a command in folder $1 with its output in file $2 and prints the elapsed microseconds.
timed() {
  local folder=$1 output=$2 start end
  shift 2
  start=$(now_us)
  if ! (cd "$folder" && "$@") >"$output" 2>&1; then
    echo "bench: failed in $folder: $*" >&2
    cat "$output" >&2
    exit 1
  fi
  end=$(now_us)
  echo $((end - start))
}

median() {
  sort -n | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# report LABEL_A TIMES_A LABEL_B TIMES_B GOAL
report() {
  local a b
  a=$(median <<<"$2")
  b=$(median <<<"$4")
  awk -v la="$1" -v a="$a" -v lb="$3" -v b="$b" -v goal="$5" -v n="$runs" 'BEGIN {
    printf "  %-40s median %10.2f ms  (%d runs)\n", la, a / 1000, n
    printf "  %-40s median %10.2f ms  (%d runs)\n", lb, b / 1000, n
    ratio = a / b
    printf "  ratio %.2fx, goal <= %sx: %s\n", ratio, goal, (ratio <= goal) ? "met" : "MISSED"
  }'
}

new_node_folder() {
  local folder
  folder=$(mktemp -d "$work/node-XXXXXX")
  cp "$setup_binary" "$folder/setup"
  echo "$folder"
}

echo "First run of setup against openssl genrsa 4096"
first_times="" openssl_times=""
for ((i = 1; i <= runs; i++)); do
  folder=$(new_node_folder)
  first_times+="$(timed "$folder" "$work/first.out" ./setup)"$'\n'
  grep -q '^Could not connect to IP responder' "$work/first.out" || {
    echo "bench: setup reached an IP responder inside the namespace" >&2
    exit 1
  }
  rm -rf "$folder"
  openssl_times+="$(timed "$work" "$work/openssl.out" \
    openssl genrsa -out "$work/key.pem" 4096)"$'\n'
  rm -f "$work/key.pem"
done
report "setup (first run)" "${first_times%$'\n'}" \
  "openssl genrsa 4096" "${openssl_times%$'\n'}" 1.2

echo "Re-run of setup against sqlite3 ostrelle.db 'SELECT 1'"
folder=$(new_node_folder)
timed "$folder" "$work/prepare.out" ./setup >/dev/null
rerun_times="" sqlite_times=""
for ((i = 1; i <= runs; i++)); do
  rerun_times+="$(timed "$folder" "$work/rerun.out" ./setup)"$'\n'
  grep -q '^setup: load RSA keys$' "$work/rerun.out" || {
    echo "bench: the re-run did not load the stored keys" >&2
    cat "$work/rerun.out" >&2
    exit 1
  }
  sqlite_times+="$(timed "$folder" "$work/sqlite.out" sqlite3 ostrelle.db 'SELECT 1')"$'\n'
done
report "setup (re-run)" "${rerun_times%$'\n'}" \
  "sqlite3 ostrelle.db 'SELECT 1'" "${sqlite_times%$'\n'}" 5
