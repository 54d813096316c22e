#!/usr/bin/env bash
# The work two velgrade builds do for the same transfers, counted in
# instructions under callgrind: the count barely moves from run to run, where
# throughput on loopback swings by a quarter with the scheduler, so a change
# of a few percent shows. Each build runs the plain and the protected path
# (bench/loopback_sites.sh) twice: once with both velgrade programs under
# callgrind and velgrade-server running free, once the other way round, so
# the program not counted answers at its own speed (were both slowed down,
# the one counted would wait, and count, more turns of its event loop than it
# does). After a first download of each path (sign-on and warm-up) the
# counters are zeroed, then 1000 requests for 1 KiB (one at a time), three
# 10 MiB downloads and one 100 MiB upload go through each path, the counts
# taken after each. Runs old, new, new, old and prints the mean counts of
# each build in millions, user-space instructions only (what the kernel does
# for the sockets is not counted), with the ratio new / old.
# usage: bench/instruction_bench.sh OLD_VELGRADE NEW_VELGRADE
#   (programs of two install trees; velgrade-server and velgrade-admin are
#   taken from beside each)
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_VELGRADE NEW_VELGRADE" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" "$top/scripts/debian-bench-packages.txt"
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
unset DISPLAY WAYLAND_DISPLAY
counts=$(mktemp -d)
trap 'rm -rf "$counts"' EXIT

# measure SIDE VELGRADE COUNTED: one run of the transfers, the programs
# COUNTED ("client": both velgrade, "server": velgrade-server) under
# callgrind; the counts go to $counts/SIDE.ROLE.N, one file for each time the
# counters were read.
measure() (
  side=$1 counted=$3
  . "$top/bench/loopback_sites.sh"
  sites_launch() {
    local role=$1
    shift
    [ "$role" = server ] && [ "$counted" != server ] && exec "$@"
    [ "$role" != server ] && [ "$counted" = server ] && exec "$@"
    exec valgrind -q --tool=callgrind --callgrind-out-file="$counts/$side.$role" "$@"
  }
  sites_start "$2"
  head -c 1024 /dev/urandom >"$work/www/1k"
  head -c 10485760 /dev/urandom >"$work/www/10m"
  head -c 104857600 /dev/urandom >"$work/upload"
  plain=("127.0.0.1:$plain_port" "http://127.0.0.1:$nginx_port")
  protected=("127.0.0.1:$secure_port" "http://127.0.0.1:$vserver_port")
  download() { curl -sS -f -o /dev/null -x "$1" "$2/10m"; }
  small() {
    local said
    said=$(ab -q -n 1000 -c 1 -X "$1" "$2/1k" 2>&1)
    grep -q "^Failed requests: *0" <<<"$said" || { echo "small requests through $1 failed" >&2; return 1; }
  }
  upload() {
    curl -sS -f -o /dev/null -x "$1" --data-binary "@$work/upload" -H 'Expect:' \
      -H 'Content-Type: application/octet-stream' "$2/upload"
  }
  # control OPTION... PID: reads or zeroes the counters of PID when it is counted.
  control() {
    local said
    [ "${*: -1}" = "$server_pid" ] && [ "$counted" != server ] && return 0
    [ "${*: -1}" != "$server_pid" ] && [ "$counted" = server ] && return 0
    said=$(callgrind_control "$@" 2>&1) || { echo "$said" >&2; return 1; }
  }
  download "${protected[@]}"
  download "${plain[@]}"
  for pid in "$plain_pid" "$secure_pid" "$server_pid"; do control -z "$pid"; done
  small "${plain[@]}"
  control -d plain-small "$plain_pid"
  for _ in 1 2 3; do download "${plain[@]}"; done
  control -d plain-download "$plain_pid"
  upload "${plain[@]}"
  control -d plain-upload "$plain_pid"
  small "${protected[@]}"
  control -d protected-small "$secure_pid"
  control -d protected-small "$server_pid"
  for _ in 1 2 3; do download "${protected[@]}"; done
  control -d protected-download "$secure_pid"
  control -d protected-download "$server_pid"
  upload "${protected[@]}"
  control -d protected-upload "$secure_pid"
  control -d protected-upload "$server_pid"
)

# total FILE: the instructions one dump counted.
total() { awk '/^summary:/ { print $2; exit }' "$1"; }

runs=(old:"$1" new:"$2" new:"$2" old:"$1")
for i in "${!runs[@]}"; do
  side=${runs[$i]%%:*}
  echo "running $side (${runs[$i]#*:})" >&2
  measure "$side$i" "${runs[$i]#*:}" client
  measure "$side$i" "${runs[$i]#*:}" server
done

rows=("velgrade plain 1000 x 1 KiB|plain.1" "velgrade plain download 3 x 10 MiB|plain.2"
  "velgrade plain upload 100 MiB|plain.3" "velgrade protected 1000 x 1 KiB|secure.1"
  "velgrade protected download 3 x 10 MiB|secure.2" "velgrade protected upload 100 MiB|secure.3"
  "velgrade-server 1000 x 1 KiB|server.1" "velgrade-server download 3 x 10 MiB|server.2"
  "velgrade-server upload 100 MiB|server.3")
printf '\n%-40s %14s %14s %8s\n' "" "old" "new" "new/old"
printf '%-40s %14s %14s %8s\n' "" "M instr." "M instr." ""
for row in "${rows[@]}"; do
  label=${row%%|*} file=${row#*|}
  old=$(($(total "$counts/old0.$file") + $(total "$counts/old3.$file")))
  new=$(($(total "$counts/new1.$file") + $(total "$counts/new2.$file")))
  awk -v label="$label" -v old="$old" -v new="$new" \
    'BEGIN { printf "%-40s %14.1f %14.1f %7.1f%%\n", label, old / 2e6, new / 2e6, 100 * new / old }'
done
echo "(mean of two runs of each build; user-space instructions of each program for those transfers)"
