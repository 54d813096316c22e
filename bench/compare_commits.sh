#!/usr/bin/env bash
# Two commits side by side in one run: builds each in release mode in a
# scratch checkout (git worktree, objects shared through ccache when it is
# installed), then runs bench/proxy_bench.sh and bench/large_answer_bench.sh
# on the old build and at once on the new one, and prints every figure of
# both with the ratio new / old. Throughput figures should not fall; the
# memory and CPU-time figures (proxy_bench's rows named "... CPU", in
# microseconds per request, and large_answer_bench's CPU columns) should not
# rise. The benchmark scripts are this checkout's, so both builds are
# measured the same way.
# usage: bench/compare_commits.sh OLD NEW   (any commit names git knows;
# BENCH_SMALL_REQUESTS, BENCH_LARGE_REQUESTS and BENCH_RUNS pass through)
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OLD NEW" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
old=$(git -C "$top" rev-parse --verify --short "$1^{commit}")
new=$(git -C "$top" rev-parse --verify --short "$2^{commit}")

scratch=$(mktemp -d)
cleanup() {
  git -C "$top" worktree remove --force "$scratch/old" >/dev/null 2>&1 || true
  git -C "$top" worktree remove --force "$scratch/new" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# build SIDE COMMIT: a release install tree of COMMIT in $scratch/SIDE/install.
# Compiler paths are made relative to $scratch, so the two sides share
# objects in ccache wherever their sources agree.
build() {
  local side=$1 commit=$2 tree=$scratch/$1
  git -C "$top" worktree add --detach "$tree" "$commit" >/dev/null 2>&1
  echo "building $side ($commit)" >&2
  CCACHE_BASEDIR=$scratch cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELGRADE_TESTS=OFF >"$scratch/$side-build.log" 2>&1 &&
    CCACHE_BASEDIR=$scratch cmake --build "$tree/build" -j "$(nproc)" >>"$scratch/$side-build.log" 2>&1 &&
    cmake --install "$tree/build" --prefix "$tree/install" >>"$scratch/$side-build.log" 2>&1 || {
    tail -30 "$scratch/$side-build.log" >&2
    echo "compare_commits: the build of $side ($commit) failed" >&2
    exit 1
  }
}

# figures BENCH OUTPUT: the table rows of one benchmark's output as
# "row label|column name|value" lines. A row is a line whose fields after its
# label are all numbers or "-"; the column names are the benchmark's own.
figures() {
  local columns
  case $1 in
    proxy_bench) columns="1KiB-c1 1KiB-c16 10MiB" ;;
    large_answer_bench) columns="MB/s client-peak-MiB server-peak-MiB client-CPU-ms server-CPU-ms" ;;
  esac
  awk -v columns="$columns" '
    BEGIN { count = split(columns, name, " ") }
    NF > count {
      label = ""
      for (i = 1; i <= NF - count; ++i) label = label (i > 1 ? " " : "") $i
      numeric = 1
      for (i = NF - count + 1; i <= NF; ++i) if ($i !~ /^([0-9]+(\.[0-9]+)?|-)$/) numeric = 0
      if (!numeric || label ~ /[%\/]/) next
      for (i = 1; i <= count; ++i) print label "|" name[i] "|" $(NF - count + i)
    }' "$2"
}

build old "$old"
build new "$new"

status=0
for bench in proxy_bench large_answer_bench; do
  for side in old new; do
    echo "running $bench on $side" >&2
    if ! "$top/bench/$bench.sh" "$scratch/$side/install/velgrade" >"$scratch/$bench-$side.out" 2>&1; then
      tail -20 "$scratch/$bench-$side.out" >&2
      echo "compare_commits: $bench failed on $side" >&2
      status=1
    fi
  done
  figures "$bench" "$scratch/$bench-old.out" >"$scratch/$bench-old.figures"
  figures "$bench" "$scratch/$bench-new.out" >"$scratch/$bench-new.figures"
  printf '\n%s: old %s, new %s\n' "$bench" "$old" "$new"
  printf '%-30s %-18s %10s %10s %9s\n' "row" "figure" "old" "new" "new/old"
  awk -F'|' '
    NR == FNR { newer[$1 "|" $2] = $3; next }
    {
      value = ($1 "|" $2) in newer ? newer[$1 "|" $2] : "-"
      ratio = ($3 ~ /^[0-9.]+$/ && value ~ /^[0-9.]+$/ && $3 > 0) ? sprintf("%.0f%%", 100 * value / $3) : "-"
      printf "%-30s %-18s %10s %10s %9s\n", $1, $2, $3, value, ratio
    }' "$scratch/$bench-new.figures" "$scratch/$bench-old.figures"
done
exit $status
