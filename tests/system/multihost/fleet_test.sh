#!/usr/bin/env bash
# A fleet of 50 hosts on one test network, run from one system file by one vantrel-launch per host:
#
#   names   198.18.1.1      omniNames, and where mwctl runs (no launcher: it hosts no process)
#   hub     198.18.1.2      vantrel, BranchNum 48
#   source  198.18.1.3      odom-source, 20 Hz
#   sink01 .. sink47        odom-sink each, 198.18.1.4 .. 198.18.1.50
#
# Checks, with generous bounds, and prints the figures (FIGURE lines): every branch flows within 20 s
# of the last launcher's start, wired by the launchers alone; mwctl list of all components over the
# naming service takes under 2 s; ten sink hosts cut off for 10 s cost the other branches nothing
# beyond newest-only forwarding, the list names the ten as unreachable in about one call bound, and
# the ten resume within 5 s of the heal with no tool call; a sink host's process killed is restarted
# by its launcher and wired again by the hub's; a restarted naming service finds every component
# again within 10 s. Also the hub's CPU and RSS and the naming service's RSS.
#
# usage: fleet_test.sh VANTREL MWCTL ODOM_SOURCE ODOM_SINK VANTREL_LAUNCH
# Exit status 0 passed, 1 failed, 77 skipped (not root, no network namespaces, a tool missing,
# kernel limits too low for 50 hosts on one bridge).
set -euo pipefail
source "$(dirname "$0")/netlab.sh"
# A lab of its own beside the five-host test's: other namespace names, other addresses.
LAB_ID="vtfl$$"
LAB_NET="198.18.1"

[ $# -eq 5 ] || { echo "usage: $0 VANTREL MWCTL ODOM_SOURCE ODOM_SINK VANTREL_LAUNCH" >&2; exit 2; }
# Absolute: the system file names the programs, and a relative path there is the file's folder's.
VANTREL=$(realpath "$1") MWCTL=$(realpath "$2") SOURCE=$(realpath "$3") SINK=$(realpath "$4") LAUNCH=$(realpath "$5")
SINKS=47
RATE=20
CUT=10

lab_require omniNames
# The kernel keeps one neighbour table for all namespaces: 50 hosts that all talk to each other
# hold up to 50 x 50 entries, past the default gc_thresh3 of 1024 ("neighbour table overflow"). A
# hub's burst to 47 sinks goes through the per-CPU backlog of the veths at once.
sysctl_at_least() {
  local key=$1 least=$2 value
  value=$(sysctl -n "$key" 2>/dev/null || echo 0)
  [ "$value" -ge "$least" ] ||
    lab_skip "$key is $value, below $least needed for 50 hosts on one bridge (sysctl -w $key=$least)"
}
sysctl_at_least net.ipv4.neigh.default.gc_thresh2 4096
sysctl_at_least net.ipv4.neigh.default.gc_thresh3 8192
sysctl_at_least net.core.netdev_max_backlog 4096

lab_init 170

now_ms() { echo $(($(date +%s%N) / 1000000)); }
figure() {
  echo "FIGURE $1 $2"
  FIGURES+=("$1 $2")
}
FIGURES=()
T0=$(now_ms)

sink_name() { printf 'sink%02d\n' "$1"; }
lab_log "50 hosts on one bridge"
lab_add_host names 1
lab_add_host hub 2
lab_add_host source 3
for i in $(seq 1 $SINKS); do lab_add_host "$(sink_name "$i")" $((i + 3)); done
lab_wait 10 "frames between names and hub" lab_reaches names 2
lab_wait 10 "frames between the last sink and hub" lab_reaches "$(sink_name $SINKS)" 2
figure lab_setup_ms $(($(now_ms) - T0))

NAMING_HOSTPORT="$(lab_addr 1):2809"
mw() { lab_run names "$MWCTL" --naming "$NAMING_HOSTPORT" --timeout-ms "${MW_TIMEOUT_MS:-2000}" "$@"; }

lab_log "naming service on names"
start_names() {
  lab_start NAMES_PID names "omninames-$1" omniNames -start 2809 -always -datadir "$LAB_DIR" \
    -ORBendPoint "giop:tcp:$NAMING_HOSTPORT"
}
start_names 1
lab_wait 10 "omniNames to answer" mw list

# One file for the whole fleet; every process on the host of its own name.
FILE=$LAB_DIR/fleet.yaml
{
  echo "hosts:"
  echo "  names: $(lab_addr 1)"
  echo "  hub: $(lab_addr 2)"
  echo "  source: $(lab_addr 3)"
  for i in $(seq 1 $SINKS); do echo "  $(sink_name "$i"): $(lab_addr $((i + 3)))"; done
  # Plain TCP on the lab's own addresses, reachable from the other namespaces on purpose; bounds of
  # one second, so that a cut link costs a branch a short wait and the heal is seen soon.
  common="naming.service: \"corbaloc::$NAMING_HOSTPORT/NameService\", orb.allow_insecure: \"true\", orb.call_timeout_ms: \"1000\""
  echo "processes:"
  echo "  - {name: hub, host: hub, program: $VANTREL, endpoint: \"$(lab_addr 2):2810\", respawn: true,"
  echo "     set: {$common, Vantrel.ec.kind: event},"
  echo "     components: [{name: Vantrel0, configuration: {BranchNum: \"48\"}}]}"
  echo "  - {name: source, host: source, program: $SOURCE, endpoint: \"$(lab_addr 3):2811\", respawn: true,"
  echo "     set: {$common}, args: [--rate, \"$RATE\"], components: [{name: OdomSource0}]}"
  for i in $(seq 1 $SINKS); do
    echo "  - {name: $(sink_name "$i"), host: $(sink_name "$i"), program: $SINK, endpoint: \"$(lab_addr $((i + 3))):2812\","
    echo "     respawn: true, set: {$common}, args: [--json, --live], components: [{name: OdomSink0}]}"
  done
  echo "connections:"
  echo "  - {from: source/OdomSource0.OdometryOut, to: hub/Vantrel0.OdometryIn, subscription: flush}"
  for i in $(seq 1 $SINKS); do
    echo "  - {from: hub/Vantrel0.OdometryOut$((i - 1)), to: $(sink_name "$i")/OdomSink0.OdometryIn}"
  done
} >"$FILE"
checked=$("$LAUNCH" --check "$FILE") || lab_fail "vantrel-launch --check refused the fleet's file"
[ "$checked" = "$FILE: 49 process(es) on 50 host(s), 48 connection(s); fine" ] || lab_fail "--check said: $checked"

lab_log "a launcher on each host but names"
declare -A LAUNCHER
for host in hub source $(for i in $(seq 1 $SINKS); do sink_name "$i"; done); do
  lab_start LAUNCHER_PID "$host" "launch-$host" "$LAUNCH" --host "$host" --timeout-ms 1000 "$FILE"
  LAUNCHER[$host]=$LAUNCHER_PID
done
LAST_LAUNCHER=$(now_ms)

live_lines() { grep -c '"live"' "$LAB_DIR/launch-$1.log" 2>/dev/null || true; }
# What the sink on HOST counted at its last report (once a second); after LINE reports, if given.
received() {
  grep '"live"' "$LAB_DIR/launch-$1.log" 2>/dev/null | tail -n +"$((${2:-0} + 1))" | tail -n 1 |
    sed -n 's/.*"received":\([0-9]*\).*/\1/p'
}
received_or_0() {
  local n
  n=$(received "$@")
  echo "${n:-0}"
}
# Sinks (numbers) whose count is not yet above the one in the array named by $1.
behind() {
  local -n base=$1
  shift
  local i host out=()
  for i in "$@"; do
    host=$(sink_name "$i")
    [ "$(received_or_0 "$host" "${SKIP[$i]:-0}")" -gt "${base[$i]:-0}" ] || out+=("$i")
  done
  echo "${out[*]}"
}
# Waits up to SECONDS until every sink of the list is above its count in BASE; the ms it took.
wait_all_above() {
  local seconds=$1 what=$2 start left
  local -n basearr=$3
  shift 3
  start=$(now_ms)
  while :; do
    left=$(behind basearr "$@")
    [ -z "$left" ] && break
    [ $(($(now_ms) - start)) -lt $((seconds * 1000)) ] ||
      lab_fail "waited $seconds s for $what; still not: $(for i in $left; do sink_name "$i"; done | tr '\n' ' ')"
    sleep 0.1
  done
  echo $(($(now_ms) - start))
}
ALL=$(seq 1 $SINKS)
declare -A ZERO SKIP
lab_log "every branch flowing, wired by the launchers"
wait_all_above 20 "every branch to flow after the last launcher started" ZERO $ALL >/dev/null
figure wiring_ms $(($(now_ms) - LAST_LAUNCHER))
grep -q "connected hub/Vantrel0.OdometryOut46 -> sink47/OdomSink0.OdometryIn" "$LAB_DIR/launch-hub.log" ||
  lab_fail "the hub's launcher did not say it connected the last branch"

pid_of_child() { grep "\[launch\] started $1 (" "$LAB_DIR/launch-$1.log" | tail -n 1 | sed -n 's/.*pid \([0-9]*\).*/\1/p'; }
HUB_PID=$(pid_of_child hub)
[ -n "$HUB_PID" ] || lab_fail "no pid of the hub in its launcher's output"

# All 49 components answer, none unreachable.
all_listed() {
  local json
  json=$(mw --json list) || return 1
  [ "$(grep -o '"address":' <<<"$json" | wc -l)" -eq $((SINKS + 2)) ] && ! grep -q UNREACHABLE <<<"$json"
}
lab_log "mwctl list of every component"
start=$(now_ms)
mw --json list >"$LAB_DIR/list.json" || lab_fail "mwctl list failed"
list_ms=$(($(now_ms) - start))
figure list_ms $list_ms
[ "$(grep -o '"state":"ACTIVE"' "$LAB_DIR/list.json" | wc -l)" -eq $((SINKS + 2)) ] ||
  lab_fail "mwctl list did not show $((SINKS + 2)) active components: $(head -c 2000 "$LAB_DIR/list.json")"
[ "$list_ms" -lt 2000 ] || lab_fail "mwctl list of $((SINKS + 2)) components took $list_ms ms"

lab_log "the hub's cost over 5 s of steady flow"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)
before=$(ticks "$HUB_PID")
start=$(now_ms)
sleep 5
figure hub_cpu_percent "$(awk "BEGIN {printf \"%.1f\", ($(ticks "$HUB_PID") - $before) * 100000 / $hz / ($(now_ms) - $start)}")"
figure hub_rss_kb "$(rss_kb "$HUB_PID")"
figure names_rss_kb "$(rss_kb "$NAMES_PID")"

lab_log "cutting $CUT sink hosts off for 10 s"
CUT_SINKS=$(seq 1 $CUT)
KEPT=$(seq $((CUT + 1)) $SINKS)
cut_set=$(for i in $CUT_SINKS; do printf '"h-%s", ' "$(sink_name "$i")"; done)
ip netns exec "$LAB_ID-sw" nft -f - <<EOF
table bridge fleet_cut {
  chain cut {
    type filter hook forward priority 0; policy accept;
    iifname { ${cut_set%, } } drop
    oifname { ${cut_set%, } } drop
  }
}
EOF
declare -A AT_CUT
for i in $ALL; do AT_CUT[$i]=$(received_or_0 "$(sink_name "$i")"); done
cut_at=$(now_ms)
start=$(now_ms)
MW_TIMEOUT_MS=1000 mw --json list >"$LAB_DIR/list-during-cut.json" || lab_fail "mwctl list during the cut"
figure list_during_cut_ms $(($(now_ms) - start))
unreachable=$(grep -o '"state":"UNREACHABLE"' "$LAB_DIR/list-during-cut.json" | wc -l)
[ "$unreachable" -eq $CUT ] || lab_fail "$unreachable components listed unreachable during the cut, not $CUT"
# One after another the ten would cost ten bounds of 1 s; at once, about one.
[ $(($(now_ms) - start)) -lt $((CUT * 1000 / 2)) ] || lab_fail "mwctl list took $(($(now_ms) - start)) ms with $CUT hosts cut off"
left_ms=$((cut_at + 10000 - $(now_ms)))
[ "$left_ms" -le 0 ] || sleep "$(awk "BEGIN {print $left_ms / 1000}")"
declare -A AT_HEAL
for i in $ALL; do AT_HEAL[$i]=$(received_or_0 "$(sink_name "$i")"); done
ip netns exec "$LAB_ID-sw" nft delete table bridge fleet_cut
healed_at=$(now_ms)
window_s=$(((healed_at - cut_at) / 1000))
# A kept branch sends each sample, or skips one only when its newest-only publisher is still busy;
# the reports lag by up to a second at both ends of the window.
least=$((RATE * (window_s - 2) * 9 / 10))
fewest=""
for i in $KEPT; do
  got=$((AT_HEAL[$i] - AT_CUT[$i]))
  [ -z "$fewest" ] || [ "$got" -lt "$fewest" ] && fewest=$got
  [ "$got" -ge "$least" ] || lab_fail "$(sink_name "$i") received $got samples in the $window_s s cut of other hosts, fewer than $least"
done
figure kept_branch_fewest_samples_in_cut "$fewest/$((RATE * window_s))"
for i in $CUT_SINKS; do
  # A sample or two in flight at the cut, and the last report from before it.
  [ $((AT_HEAL[$i] - AT_CUT[$i])) -le $((RATE * 2)) ] ||
    lab_fail "$(sink_name "$i") received $((AT_HEAL[$i] - AT_CUT[$i])) samples through a cut link"
done
lab_log "healed: waiting for the $CUT cut branches to resume by themselves"
heal_ms=$(wait_all_above 5 "the cut branches to resume within 5 s of the heal" AT_HEAL $CUT_SINKS)
figure heal_ms "$heal_ms"

lab_log "a sink host's process killed: its launcher restarts it, the hub's wires it again"
victim=$(sink_name $SINKS)
old_pid=$(pid_of_child "$victim")
[ -n "$old_pid" ] || lab_fail "no pid of $victim's sink"
# A child of the launcher this test started, ended by its id.
kill -KILL "$old_pid"
killed_at=$(now_ms)
lab_wait 10 "$victim's launcher to start it again" bash -c \
  "grep '\[launch\] started $victim (' '$LAB_DIR/launch-$victim.log' | tail -n 1 | grep -qv 'pid $old_pid)'"
# Every report from here on is the new process's: the old one's output ended before its restart.
reports_before=$(live_lines "$victim")
# Said twice by the hub's launcher: for the first sink and for the restarted one ("reconnected" when
# the hub still listed the old connector).
connected_twice() {
  [ "$(grep -c "connected hub/Vantrel0.OdometryOut46 -> sink47/OdomSink0.OdometryIn" "$LAB_DIR/launch-hub.log")" -ge 2 ]
}
lab_wait 20 "the hub's launcher to connect the restarted $victim again" connected_twice
figure rewire_after_kill_ms $(($(now_ms) - killed_at))
declare -A NONE
SKIP[$SINKS]=$reports_before
wait_all_above 10 "the restarted $victim to receive" NONE $SINKS >/dev/null
unset "SKIP[$SINKS]"

lab_log "the naming service restarted"
kill -TERM "$NAMES_PID"
lab_reap "$NAMES_PID" 10 || true
restarted_at=$(now_ms)
start_names 2
lab_wait 10 "every component to be found again after the naming service restarted" all_listed
figure names_restart_ms $(($(now_ms) - restarted_at))

lab_log "mwctl apply of the whole file from the names host"
start=$(now_ms)
mw apply "$FILE" >"$LAB_DIR/apply.out" 2>&1 || lab_fail "mwctl apply failed: $(tail -n 5 "$LAB_DIR/apply.out")"
figure apply_ms $(($(now_ms) - start))
[ "$(grep -c ': nothing to change$' "$LAB_DIR/apply.out")" -eq 50 ] ||
  lab_fail "mwctl apply changed what the launchers had made: $(grep -v ': nothing to change$' "$LAB_DIR/apply.out" | head -5)"

lab_log "stopping the launchers"
for host in "${!LAUNCHER[@]}"; do kill -TERM "${LAUNCHER[$host]}"; done
for host in "${!LAUNCHER[@]}"; do
  lab_reap "${LAUNCHER[$host]}" 20 || lab_fail "the launcher of $host did not stop cleanly"
done
figure total_ms $(($(now_ms) - T0))
echo "PASSED: 50 hosts from one file; figures: ${FIGURES[*]}"
