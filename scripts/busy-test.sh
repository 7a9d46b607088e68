#!/usr/bin/env bash
# Runs the README's test command (make test) on a machine that has no time to
# spare, the way a loaded laptop or a small CI runner does: first while a CPU
# hog keeps every core busy, then confined to two cores with taskset. A test
# whose verdict depends on the machine's speed fails here before it fails for
# a newcomer; run it before you stop.
#
# The hog is one busy loop per core. Each loop ends by itself once this script
# is gone, so no exit path (a failed run, Ctrl-C, SIGTERM, even SIGKILL) leaves
# a core burning; the EXIT trap stops them at once on the ordinary paths.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/busy-test.sh [--mode both|hog|two-cores] [--cores LIST]

Runs `make test` from the repository root on a busy machine:
  hog        every core kept busy by a CPU hog (one busy loop per core)
  two-cores  confined to two cores with taskset (LIST, default 0,1)
  both       hog first, then two-cores (the default)

Exits 0 when every run passed, else the exit status of the last failing run.
The load (uptime) is printed before and after each run.
EOF
}

mode=both
cores=0,1
while [[ $# -gt 0 ]]; do
  case $1 in
    --help|-h) usage; exit 0 ;;
    --mode) mode=${2:?--mode needs a value}; shift 2 ;;
    --cores) cores=${2:?--cores needs a value}; shift 2 ;;
    *) echo "busy-test: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
case $mode in
  both|hog|two-cores) ;;
  *) echo "busy-test: unknown mode '$mode' (both, hog or two-cores)" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
script_pid=$$
hog_pids=()

# A busy loop that checks every few million steps whether the script still
# lives, so it outlasts the script by a moment at most.
start_hog() {
  local count=$1 i
  for ((i = 0; i < count; ++i)); do
    (
      trap - EXIT INT TERM HUP
      while kill -0 "$script_pid" 2>/dev/null; do
        for ((n = 0; n < 200000; ++n)); do :; done
      done
    ) &
    hog_pids+=($!)
  done
}

stop_hog() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  hog_pids=()
}

trap stop_hog EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

status=0
summary=()

# run_make <name> <command prefix...>: make test under the prefix, timed.
run_make() {
  local name=$1 start rc=0
  shift
  echo "== busy-test $name: start, load:$(uptime | sed 's/.*load average://')"
  start=$(date +%s)
  "$@" make test || rc=$?
  local took=$(($(date +%s) - start))
  echo "== busy-test $name: exit status $rc after $took s, load:$(uptime | sed 's/.*load average://')"
  summary+=("$name: exit status $rc, $took s")
  if [[ $rc -ne 0 ]]; then status=$rc; fi
}

if [[ $mode == both || $mode == hog ]]; then
  start_hog "$(nproc)"
  echo "== busy-test: CPU hog on $(nproc) cores (processes ${hog_pids[*]})"
  run_make "hog on every core" env
  stop_hog
fi
if [[ $mode == both || $mode == two-cores ]]; then
  run_make "two cores ($cores)" taskset -c "$cores"
fi

echo "== busy-test summary"
printf '   %s\n' "${summary[@]}"
exit $status
