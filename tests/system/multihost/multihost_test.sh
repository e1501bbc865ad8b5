#!/usr/bin/env bash
# Components on five hosts of a test network, found through the naming service:
#
#   names  198.18.0.1  omniNames, and where mwctl runs
#   hub    198.18.0.2  vantrel, BranchNum 2
#   sink1  198.18.0.3  odom-sink, its link delayed by 2 ms each way
#   sink2  198.18.0.4  odom-sink, its link cut and healed
#   source 198.18.0.5  odom-source, 100 Hz
#
# Checks: every component binds itself as HOST/INSTANCE; mwctl lists, connects and activates them by
# those paths; samples reach both sinks through the hub; the delay slows only its branch; a cut
# link stops only its branch, is listed as unreachable (promptly, not a hang), and the branch
# resumes by itself once the link heals; a clean shutdown unbinds; a killed process leaves a
# binding that is listed as unreachable, and its restart (on another port) binds afresh and is
# wired again by path; a second
# process with a component of the same name on the same host neither takes over nor removes the
# live binding.
#
# usage: multihost_test.sh VANTREL MWCTL ODOM_SOURCE ODOM_SINK
# Exit status 0 passed, 1 failed, 77 skipped (not root, no network namespaces, a tool missing).
set -euo pipefail
source "$(dirname "$0")/netlab.sh"

[ $# -eq 4 ] || { echo "usage: $0 VANTREL MWCTL ODOM_SOURCE ODOM_SINK" >&2; exit 2; }
VANTREL=$1 MWCTL=$2 SOURCE=$3 SINK=$4

lab_require omniNames vde_switch wirefilter
lab_init 100

lab_add_host names 1
lab_add_host hub 2
lab_add_host sink1 3
lab_add_host sink2 4
lab_add_host source 5
lab_delay_link sink1 2
lab_wait 10 "frames on sink1's delayed link" lab_reaches sink1 1

NAMING_HOSTPORT="$(lab_addr 1):2809"
NAMING="naming.service=corbaloc::$NAMING_HOSTPORT/NameService"
# Plain TCP on the lab's namespace addresses: reachable from the other namespaces, on purpose.
INSECURE="orb.allow_insecure=true"

# mwctl on the names host; MW_TIMEOUT_MS bounds each of its calls.
mw() { lab_run names "$MWCTL" --naming "$NAMING_HOSTPORT" --timeout-ms "${MW_TIMEOUT_MS:-2000}" "$@"; }
# The JSON of `mwctl list` has its keys sorted: address, [instance,] [reason,] state[, type].
listed() { mw --json list | grep -q "\"address\":\"$1\"[^}]*\"state\":\"$2\""; }
not_listed() { ! mw --json list | grep -q "\"address\":\"$1\""; }
live_lines() { grep -c '"live"' "$LAB_DIR/$1.log" || true; }
received() { grep '"live"' "$LAB_DIR/$1.log" | tail -n 1 | sed -n 's/.*"received":\([0-9]*\).*/\1/p'; }
received_at_least() { [ "$(received "$1")" -ge "$2" ] 2>/dev/null; }
more_live_lines() { [ "$(live_lines "$1")" -ge "$2" ]; }
p50_of_last() { grep "$2" "$LAB_DIR/$1.log" | tail -n 1 | sed -n 's/.*"p50":\([0-9]*\).*/\1/p'; }

lab_log "naming service on names"
lab_start NAMES_PID names omninames omniNames -start 2809 -always -datadir "$LAB_DIR" \
  -ORBendPoint "giop:tcp:$NAMING_HOSTPORT"
lab_wait 10 "omniNames to answer" mw list

lab_log "components on hub, sink1, sink2, source"
lab_start HUB_PID hub hub "$VANTREL" --set "orb.endpoint=giop:tcp:$(lab_addr 2):2810" --set "$NAMING" --set "$INSECURE" \
  --set manager.activate_on_start=true --set Vantrel.ec.kind=event --set Vantrel0.conf.default.BranchNum=2
lab_start SINK1_PID sink1 sink1 "$SINK" --json --live --set "orb.endpoint=giop:tcp:$(lab_addr 3):2812" --set "$NAMING" --set "$INSECURE"
lab_start SINK2_PID sink2 sink2 "$SINK" --json --live --set "orb.endpoint=giop:tcp:$(lab_addr 4):2812" --set "$NAMING" --set "$INSECURE"
lab_start SOURCE_PID source source "$SOURCE" --rate 100 --set "orb.endpoint=giop:tcp:$(lab_addr 5):2811" --set "$NAMING" --set "$INSECURE"
for path in hub/Vantrel0 sink1/OdomSink0 sink2/OdomSink0; do
  lab_wait 15 "$path to be bound and active" listed "$path" ACTIVE
done
lab_wait 15 "source/OdomSource0 to be bound" listed source/OdomSource0 INACTIVE

lab_log "wiring by naming path: source -> hub -> sink1, sink2"
mw connect source/OdomSource0.OdometryOut hub/Vantrel0.OdometryIn || lab_fail "connect source -> hub"
mw connect hub/Vantrel0.OdometryOut0 sink1/OdomSink0.OdometryIn || lab_fail "connect hub -> sink1"
mw connect hub/Vantrel0.OdometryOut1 sink2/OdomSink0.OdometryIn || lab_fail "connect hub -> sink2"
mw activate source/OdomSource0 || lab_fail "activate source"
lab_wait 15 "samples on sink1" received_at_least sink1 100
lab_wait 15 "samples on sink2" received_at_least sink2 100

lab_log "cutting sink2's link"
lab_cut_link sink2
# The sink reports once a second: two reports later, what it counts arrived before the cut.
lines=$(live_lines sink2)
lab_wait 10 "sink2 to report after the cut" more_live_lines sink2 $((lines + 2))
sink2_at_cut=$(received sink2)
sink1_at_cut=$(received sink1)
started=$SECONDS
MW_TIMEOUT_MS=1000 mw --json list >"$LAB_DIR/list-during-cut.json" || lab_fail "mwctl list during the cut"
[ $((SECONDS - started)) -le 10 ] || lab_fail "mwctl list took $((SECONDS - started)) s with one host cut off"
grep -q '"address":"sink2/OdomSink0"[^}]*"state":"UNREACHABLE"' "$LAB_DIR/list-during-cut.json" ||
  lab_fail "the cut-off sink2 is not listed as unreachable: $(cat "$LAB_DIR/list-during-cut.json")"
grep -q '"address":"sink1/OdomSink0"[^}]*"state":"ACTIVE"' "$LAB_DIR/list-during-cut.json" ||
  lab_fail "sink1 is not listed as active during sink2's cut: $(cat "$LAB_DIR/list-during-cut.json")"
lab_log "listed in $((SECONDS - started)) s: $(grep -o '"address":"sink2/OdomSink0"[^}]*' "$LAB_DIR/list-during-cut.json")"
lab_wait 20 "sink1 to go on receiving while sink2 is cut off" received_at_least sink1 $((sink1_at_cut + 200))
[ "$(received sink2)" -eq "$sink2_at_cut" ] ||
  lab_fail "sink2 received $(($(received sink2) - sink2_at_cut)) samples through a cut link"
lab_log "during the cut: sink1 +$(($(received sink1) - sink1_at_cut)), sink2 +0"

lab_log "healing sink2's link"
lab_heal_link sink2
lab_wait 30 "sink2 to receive again after the link healed" received_at_least sink2 $((sink2_at_cut + 50))
lab_log "sink2 resumed at $(received sink2) samples"

lab_log "delay: only sink1's branch"
sink2_p50=$(p50_of_last sink2 '"live"')
kill -TERM "$SINK1_PID"
lab_reap "$SINK1_PID" 10 || lab_fail "sink1 did not shut down cleanly"
sink1_p50=$(p50_of_last sink1 '"name"')
lab_log "latency p50: sink1 ${sink1_p50} us (2 ms link), sink2 ${sink2_p50} us"
[ -n "$sink1_p50" ] && [ "$sink1_p50" -ge 2000 ] || lab_fail "sink1's samples were not delayed by its link (p50 ${sink1_p50} us)"
# A busy machine slows both branches alike; what sink1's link adds, sink2's branch must not carry.
[ -n "$sink2_p50" ] && [ $((sink1_p50 - sink2_p50)) -ge 1000 ] ||
  lab_fail "sink2's samples were delayed like sink1's (p50 ${sink2_p50} us against ${sink1_p50} us)"

lab_log "clean shutdown unbinds"
lab_wait 10 "sink1/OdomSink0 to be unbound" not_listed sink1/OdomSink0

lab_log "a killed process leaves a stale binding; its restart binds afresh"
kill -KILL "$SINK2_PID"
wait "$SINK2_PID" 2>/dev/null || true
lab_wait 15 "the killed sink2 to be listed as unreachable" listed sink2/OdomSink0 UNREACHABLE
mw show sink2/OdomSink0 2>"$LAB_DIR/show-stale.err" && lab_fail "mwctl show of a dead component succeeded"
[ "$(wc -l <"$LAB_DIR/show-stale.err")" -eq 1 ] || lab_fail "mwctl show of a dead component: not one line: $(cat "$LAB_DIR/show-stale.err")"
lab_log "$(cat "$LAB_DIR/show-stale.err")"
lab_start SINK2_PID sink2 sink2-restarted "$SINK" --json --live --set "orb.endpoint=giop:tcp:$(lab_addr 4):2813" --set "$NAMING" --set "$INSECURE"
lab_wait 15 "the restarted sink2 to be bound" listed sink2/OdomSink0 ACTIVE
mw --json show sink2/OdomSink0 | grep -q "\"manager.endpoint\":\"$(lab_addr 4):2813\"" ||
  lab_fail "sink2/OdomSink0 does not lead to the restarted sink2 on port 2813"
# The hub's connector still points at the killed process: replace it, as docs/multi-host.md says.
mw disconnect hub/Vantrel0.OdometryOut1 --all || lab_fail "disconnect the branch of the killed sink2"
mw connect hub/Vantrel0.OdometryOut1 sink2/OdomSink0.OdometryIn || lab_fail "connect the restarted sink2"
lab_wait 15 "samples on the restarted sink2" received_at_least sink2-restarted 50

lab_log "a second sink on host sink2 is refused at start-up and leaves the live binding alone"
lab_start TWIN_PID sink2 sink2-twin "$SINK" --set "orb.endpoint=giop:tcp:$(lab_addr 4):2815" --set "$NAMING" --set "$INSECURE"
lab_wait 15 "the second sink to refuse the live binding" grep -q "cannot create OdomSink0: the name is bound in the naming service .* by a live component, OdomSink0 of process .* at $(lab_addr 4):2813" "$LAB_DIR/sink2-twin.err"
twin_status=0
lab_reap "$TWIN_PID" 10 || twin_status=$?
[ "$twin_status" -eq 1 ] || lab_fail "the second sink ended with status $twin_status, not 1, after its refusal"
mw --json show sink2/OdomSink0 | grep -q "\"manager.endpoint\":\"$(lab_addr 4):2813\"" ||
  lab_fail "sink2/OdomSink0 no longer leads to the sink on port 2813 after a second sink came and went"

lab_log "clean shutdown of the rest"
for pid in "$SOURCE_PID" "$SINK2_PID" "$HUB_PID"; do
  kill -TERM "$pid"
  lab_reap "$pid" 10 || lab_fail "process $pid did not shut down cleanly"
done
for path in hub/Vantrel0 sink2/OdomSink0 source/OdomSource0; do
  not_listed "$path" || lab_fail "$path is still bound after a clean shutdown"
done
echo "PASSED: naming paths, flow through the hub, delay and cut of one branch, rebind, unbind"
