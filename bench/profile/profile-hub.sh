#!/usr/bin/env bash
# Profiles one hub of the end-to-end bench during its fixed-rate run (990 samples/s):
#   bench/profile/profile-hub.sh HUB N [OUT_DIR]      e.g.  bench/profile/profile-hub.sh event 4
# HUB is a hub of vantrel_e2e_bench (event, periodic, floor, dds, ...). Needs the release build
# (scripts/bench builds it) and perf (Debian's linux-perf). Writes to OUT_DIR (default
# bench/results/profile-HUB-N): perf.data (cpu-clock samples with DWARF call graphs), report.txt
# (flat, by symbol), dso.txt (by library), threads.txt (CPU and context switches per thread) and
# syscalls.txt (system calls by count, from strace -c, in a window of its own: strace slows the hub).
set -euo pipefail
cd "$(dirname "$0")/../.."
hub="${1:?usage: profile-hub.sh HUB N [OUT_DIR]}"
n="${2:?usage: profile-hub.sh HUB N [OUT_DIR]}"
out="${3:-bench/results/profile-$hub-$n}"
bench=build/release/bench/vantrel_e2e_bench
[ -x "$bench" ] || { echo "profile-hub: $bench is not built (run scripts/bench once)" >&2; exit 2; }
command -v perf >/dev/null || { echo "profile-hub: perf is missing (apt-get install linux-perf)" >&2; exit 2; }
mkdir -p "$out"

# 3 s idle after 0.5 s of start-up, 1 s warm-up, then 16 s at the fixed rate: perf records 5 s of it,
# then the per-thread counts and the system calls take 3 s each.
"$bench" run --hubs "$hub" --branches "$n" --seconds 16 --no-search --no-freeze \
  --out "$out/bench.json" --log-dir "$out" >"$out/bench.txt" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null || true' EXIT

# The hub is the driver's child that is neither a sink host nor a DDS sink host.
hub_pid=""
for _ in $(seq 1 400); do
  for child in $(pgrep -P "$driver" || true); do
    args=$(tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null || true)
    case "$args" in
      *" sinks "*|*" dds-sinks "*) ;;
      *vantrel*|*" relay"*|*" dds-hub "*) hub_pid=$child ;;
    esac
  done
  [ -n "$hub_pid" ] && break
  sleep 0.1
done
[ -n "$hub_pid" ] || { echo "profile-hub: the hub never started (see $out)" >&2; exit 1; }
sleep 5.5

perf record -q -e cpu-clock -F 4000 --call-graph dwarf,16384 -p "$hub_pid" -o "$out/perf.data" -- sleep 5 \
  2>/dev/null
# Threads: run time and switches of each over 3 s, from schedstat (ns on CPU, times scheduled).
{
  declare -A cpu0 runs0
  for t in /proc/"$hub_pid"/task/*; do
    read -r c _ r <"$t/schedstat"; cpu0[${t##*/}]=$c; runs0[${t##*/}]=$r
  done
  sleep 3
  printf '%-8s %-16s %10s %8s\n' tid name cpu_us runs
  for t in /proc/"$hub_pid"/task/*; do
    id=${t##*/}; read -r c _ r <"$t/schedstat"
    printf '%-8s %-16s %10d %8d\n' "$id" "$(cat "$t/comm")" $(((c - ${cpu0[$id]:-0}) / 1000)) $((r - ${runs0[$id]:-0}))
  done
} >"$out/threads.txt"
timeout -s INT 3 strace -c -f -p "$hub_pid" -o "$out/syscalls.txt" 2>/dev/null || true
wait "$driver" || true
trap - EXIT

perf report -i "$out/perf.data" --no-children --sort symbol --stdio 2>/dev/null | grep -v '^$' | head -80 \
  >"$out/report.txt" || true
perf report -i "$out/perf.data" --no-children --sort dso --stdio -g none 2>/dev/null | grep -v '^#' \
  | grep -v '^$' | head -30 >"$out/dso.txt" || true
# CPU per delivery from the clean threads window (perf and strace each perturb their own windows),
# with the run's deliveries per second; the breakdown spreads it over perf's buckets.
read -r cpu_us runs < <(awk 'NR > 1 { c += $3; r += $4 } END { print c, r }' "$out/threads.txt")
read -r fwd sent < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["e2e"][0]["fixed_rate"]; print(r["forwarded_per_s"], r["sent_per_s"])' "$out/bench.json")
per_delivery=$(python3 -c "print(round($cpu_us / 3 / $fwd, 2))")
{
  echo "hub CPU per delivery (threads window): $per_delivery us; thread wake-ups per sample: $(python3 -c "print(round($runs / 3 / $sent, 1))")"
  bench/profile/breakdown.py "$out/perf.data" "$per_delivery"
} >"$out/breakdown.txt"
echo "profile-hub: $hub N=$n in $out"
cat "$out/breakdown.txt"
grep -E "^$hub " "$out/bench.txt" || true
