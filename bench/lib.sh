# shellcheck shell=bash
# Shared by the benchmark scripts: checks of their settings and programs, timing commands on the
# monotonic clock and taking medians.
# Expects $work (a scratch folder) and $runs to be set by the script that sources it.
# shellcheck disable=SC2154

# Stops with status 2, saying that setting $1 "must be $4", unless its value $2 is a number of at
# least $3.
require_number() {
  if ! [[ $2 =~ ^[0-9]+$ ]] || (($2 < $3)); then
    echo "bench: $1 must be $4" >&2
    exit 2
  fi
}

# Prints the absolute path of the program $2 in the benchmarks of build folder $1; stops with
# status 2 when it is not there.
bench_program() {
  realpath -e "$1/bench/$2" 2>/dev/null || {
    echo "bench: no $2 in $1/bench (build it first)" >&2
    exit 2
  }
}

# Stops with status 2 unless every tool named is on the PATH and perl can read the monotonic
# clock that timed() uses.
require_tools() {
  local tool
  for tool in perl "$@"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
  done
  perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 1 2>/dev/null || {
    echo "bench: perl cannot read the monotonic clock (Time::HiRes)" >&2
    exit 2
  }
}

# Runs a command in folder $1 with its standard output and error in file $2, and prints the
# elapsed microseconds, read from the monotonic clock just before and just after the command.
timed() {
  local folder=$1 output=$2
  shift 2
  if ! (cd "$folder" && exec perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e '
      my $start = clock_gettime(CLOCK_MONOTONIC);
      my $status = system { $ARGV[0] } @ARGV;
      my $end = clock_gettime(CLOCK_MONOTONIC);
      exit 1 if $status != 0;
      open(my $report, ">&=", 3) or die "bench: cannot report the time: $!\n";
      printf $report "%d\n", ($end - $start) * 1e6;' "$@") 3>&1 >"$output" 2>&1; then
    echo "bench: failed in $folder: $*" >&2
    cat "$output" >&2
    exit 1
  fi
}

# The median of the numbers on standard input, one per line.
median() {
  sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# show LABEL TIMES: one median line, in milliseconds, of microsecond times one per line.
show() {
  awk -v label="$1" -v t="$(median <<<"$2")" -v n="$runs" \
    'BEGIN { printf "  %-44s median %10.2f ms  (%d runs)\n", label, t / 1000, n }'
}
