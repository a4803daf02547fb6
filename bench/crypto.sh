#!/usr/bin/env bash
# Benchmarks of the RSA operations and the gzip helpers against openssl and gzip on this machine.
#
#   bench/crypto.sh [BUILD_DIR]    BUILD_DIR defaults to "build" and must hold bench/crypto_bench
#                                  and bench/mixed_text; RUNS=N sets the runs per gzip command
#                                  (at least 5, default 5)
#
# 1. Signing and verifying with a 4096-bit key: `openssl speed -seconds 5 rsa4096` against
#    crypto_bench's BM_Sign and BM_Verify (create_digest and verify_digest of a 32-byte message,
#    5 repetitions of at least 1 s each, the median). Both count operations per second of CPU
#    time (openssl speed divides by user time unless given -elapsed). Goal: ours at least 0.9
#    times openssl's, for each. crypto_bench's encryption and decryption rates are shown too;
#    openssl speed of this version has nothing to set beside them.
# 2. gzip of the 64 MiB of mixed text that bench/mixed_text writes (and crypto_bench compresses):
#    `gzip -9 -c text >/dev/null` against crypto_bench's BM_Gzip (helpers::gzip of the same bytes,
#    in memory). Goal: ours at most 1.0 times gzip's median time. Then `gzip -d -c text.gz
#    >/dev/null` on gzip -9's output against BM_Gunzip of that same file. Goal: at most 1.0 times.
#    The compressed sizes of both are shown.
#
# The gzip commands and the crypto_bench runs alternate, run by run, after one warm-up run of
# each; the gzip times are wall-clock times of the monotonic clock around each command (process
# start, reading the text from the page cache and all), crypto_bench's the real time of its
# benchmark loop. All files live in a temporary folder in BUILD_DIR, removed at the end.
set -euo pipefail

build_dir=${1:-build}
runs=${RUNS:-5}
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_number RUNS "$runs" 5 "a number of at least 5"
require_tools python3 openssl gzip cmp
crypto_bench=$(bench_program "$build_dir" crypto_bench)
mixed_text=$(bench_program "$build_dir" mixed_text)

work=$(mktemp -d "$(realpath -e "$build_dir")/velquorra-bench-crypto-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs crypto_bench with the given arguments, its JSON report in file $1.
run_bench() {
  local report=$1
  shift
  if ! "$crypto_bench" --benchmark_format=json "$@" >"$report" 2>"$work/stderr"; then
    echo "bench: crypto_bench failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
}

# bench_values REPORT NAME FIELD: FIELD of every repetition of benchmark NAME in the JSON report,
# one a line; "real_time" in microseconds. Fails if the benchmark reported an error or no run.
bench_values() {
  python3 - "$@" <<'EOF'
import json, sys
report, name, field = sys.argv[1:4]
try:
    with open(report) as f:
        benchmarks = json.load(f)["benchmarks"]
except (OSError, ValueError, KeyError) as error:
    sys.exit(f"bench: crypto_bench wrote no readable report ({error})")
runs = [b for b in benchmarks if b["run_name"] == name and b["run_type"] == "iteration"]
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
for run in runs:
    if run.get("error_occurred"):
        sys.exit(f"bench: {name} failed: {run.get('error_message', '')}")
    value = run[field] * (scale[run["time_unit"]] if field == "real_time" else 1)
    print(f"{value:.3f}")
if not runs:
    sys.exit(f"bench: the report has no run of {name}")
EOF
}

summary=""
# ratio LABEL A B GOAL at-most|at-least: the ratio A / B, checked against GOAL. Adds a line to
# the summary.
ratio() {
  local line
  line=$(awk -v label="$1" -v a="$2" -v b="$3" -v goal="$4" -v kind="$5" 'BEGIN {
    r = a / b
    met = (kind == "at-most") ? (r <= goal) : (r >= goal)
    printf "  %-44s %8.3fx   goal %s %sx: %s\n", label, r, (kind == "at-most") ? "<=" : ">=", goal,
      met ? "met" : "MISSED"
  }')
  echo "$line"
  summary+="$line"$'\n'
}

# --- 1. RSA ----------------------------------------------------------------------------------
echo "RSA 4096: openssl speed -seconds 5 rsa4096 against crypto_bench (5 repetitions of 1 s)"
openssl speed -seconds 5 rsa4096 >"$work/speed.out" 2>"$work/speed.err" || {
  echo "bench: openssl speed failed" >&2
  cat "$work/speed.err" >&2
  exit 1
}
read -r openssl_sign openssl_verify < <(awk '$1 == "rsa" && $2 == "4096" && $3 == "bits" { print $(NF - 1), $NF }' \
  "$work/speed.out")
[[ -n ${openssl_verify:-} ]] || { echo "bench: no rsa 4096 line in openssl speed's table" >&2; cat "$work/speed.out" >&2; exit 1; }

run_bench "$work/rsa.json" '--benchmark_filter=^BM_(Sign|Verify|Encrypt|Decrypt)$' \
  --benchmark_repetitions=5 --benchmark_min_time=1
rate() { bench_values "$work/rsa.json" "$1" items_per_second | median; }
ours_sign=$(rate BM_Sign)
ours_verify=$(rate BM_Verify)
ours_encrypt=$(rate BM_Encrypt)
ours_decrypt=$(rate BM_Decrypt)

awk -v os="$openssl_sign" -v ov="$openssl_verify" -v s="$ours_sign" -v v="$ours_verify" \
  -v e="$ours_encrypt" -v d="$ours_decrypt" 'BEGIN {
  printf "  %-44s %10.1f sign/s  %10.1f verify/s\n", "openssl speed rsa4096", os, ov
  printf "  %-44s %10.1f sign/s  %10.1f verify/s\n", "create_digest / verify_digest (median)", s, v
  printf "  %-44s %10.1f enc/s   %10.1f dec/s\n", "pub_encrypt / prv_decrypt (median)", e, d
}'
ratio "sign: ours / openssl" "$ours_sign" "$openssl_sign" 0.9 at-least
ratio "verify: ours / openssl" "$ours_verify" "$openssl_verify" 0.9 at-least

# --- 2. gzip ---------------------------------------------------------------------------------
echo "gzip of 64 MiB of mixed text: gzip -9 against helpers::gzip, gzip -d against helpers::gunzip"
"$mixed_text" >"$work/text"
text_bytes=$(stat -c %s "$work/text")
gzip -9 -c "$work/text" >"$work/text.gz"
gzip_bytes=$(stat -c %s "$work/text.gz")
gzip -d -c "$work/text.gz" | cmp -s - "$work/text" || { echo "bench: gzip -d did not restore the text" >&2; exit 1; }

gzip_times="" ours_gzip_times="" ours_bytes=""
for ((i = 0; i <= runs; i++)); do  # run 0 is the warm-up
  t=$(timed "$work" "$work/gzip.out" sh -c "gzip -9 -c text >/dev/null")
  ((i == 0)) || gzip_times+="$t"$'\n'
  run_bench "$work/gzip.json" '--benchmark_filter=^BM_Gzip/'
  ((i == 0)) || ours_gzip_times+="$(bench_values "$work/gzip.json" BM_Gzip/real_time real_time)"$'\n'
  ours_bytes=$(bench_values "$work/gzip.json" BM_Gzip/real_time compressed_bytes)
done
gzip_times=${gzip_times%$'\n'} ours_gzip_times=${ours_gzip_times%$'\n'}

gunzip_times="" ours_gunzip_times=""
for ((i = 0; i <= runs; i++)); do  # run 0 is the warm-up
  t=$(timed "$work" "$work/gunzip.out" sh -c "gzip -d -c text.gz >/dev/null")
  ((i == 0)) || gunzip_times+="$t"$'\n'
  VELQUORRA_BENCH_GUNZIP_INPUT="$work/text.gz" run_bench "$work/gunzip.json" '--benchmark_filter=^BM_Gunzip/'
  ((i == 0)) || ours_gunzip_times+="$(bench_values "$work/gunzip.json" BM_Gunzip/real_time real_time)"$'\n'
done
gunzip_times=${gunzip_times%$'\n'} ours_gunzip_times=${ours_gunzip_times%$'\n'}

show "gzip -9 -c text >/dev/null" "$gzip_times"
show "helpers::gzip (BM_Gzip)" "$ours_gzip_times"
ratio "gzip: ours / gzip -9" "$(median <<<"$ours_gzip_times")" "$(median <<<"$gzip_times")" 1.0 at-most
show "gzip -d -c text.gz >/dev/null" "$gunzip_times"
show "helpers::gunzip of text.gz (BM_Gunzip)" "$ours_gunzip_times"
ratio "gunzip: ours / gzip -d" "$(median <<<"$ours_gunzip_times")" "$(median <<<"$gunzip_times")" 1.0 at-most
awk -v t="$text_bytes" -v o="$ours_bytes" -v g="$gzip_bytes" 'BEGIN {
  printf "  compressed sizes of %d bytes: helpers::gzip %d (%.2f%%), gzip -9 %d (%.2f%%)\n",
    t, o, 100 * o / t, g, 100 * g / t
}'

echo
echo "Summary (RSA: medians of 5 repetitions against openssl speed; gzip: $runs runs each, medians)"
printf '%s' "$summary"
