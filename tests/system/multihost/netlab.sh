# A throw-away network of hosts for the multi-host tests; sourced, not run.
#
# Every host is a network namespace with its own hostname (a UTS namespace per process), one
# interface eth0 with its own address, and a cable to a bridge. The bridge lives in a namespace of
# its own ("the switch"), so nothing of the lab touches the machine's own interfaces or addresses
# and no packet leaves the lab. Link faults are made in the switch: a delay by VDE's wirefilter
# spliced into one host's cable (this kernel has no netem), a cut by an nftables bridge table.
#
# Everything made here is removed by lab_cleanup, which runs on every exit of the test (also on
# failure and on the watchdog's SIGTERM): the processes started (by their ids, the VDE daemons
# among them), the namespaces with their bridges, taps, veths and tables, and the work directory.
# Should the test itself be killed, the VDE daemons still end: their standard input, a FIFO that
# only the test holds open for writing, reaches its end.

LAB_ID="vtmh$$"
LAB_NET="198.18.0"  # RFC 2544's benchmarking range: never routed, only ever inside the lab
LAB_DIR=""
LAB_PIDS=()
LAB_NAMESPACES=()
LAB_WATCHDOG=""
LAB_HOLD_FD=""  # the write end of a FIFO that the VDE daemons read: they end when the test does

lab_log() { echo "[$(date +%H:%M:%S.%N | cut -c1-12)] $*"; }

lab_skip() {
  echo "SKIPPED: $*"
  exit 77
}

# Prints the tail of every log of the lab, then ends the test with status 1. On standard error: a
# watchdog's call may land inside a command substitution, which captures standard output.
lab_fail() {
  {
    echo "FAILED: $*"
    local log
    for log in "$LAB_DIR"/*.log "$LAB_DIR"/*.err; do
      [ -s "$log" ] || continue
      echo "---- $(basename "$log") (last lines)"
      tail -n 15 "$log"
    done
  } >&2
  exit 1
}

# Skips (status 77) where the lab cannot be built: not root, a missing tool, no network namespaces.
lab_require() {
  [ "$(id -u)" -eq 0 ] || lab_skip "the multi-host test builds network namespaces and needs root"
  local missing=() tool
  for tool in ip nft unshare timeout "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] || lab_skip "missing ${missing[*]} (scripts/bootstrap installs them)"
  if ! ip netns add "$LAB_ID-probe" 2>/dev/null; then
    lab_skip "network namespaces are not available here (ip netns add failed)"
  fi
  ip netns del "$LAB_ID-probe"
}

lab_cleanup() {
  set +e
  trap - EXIT INT TERM
  local pid ns
  if [ -n "$LAB_WATCHDOG" ]; then kill "$LAB_WATCHDOG" 2>/dev/null; wait "$LAB_WATCHDOG" 2>/dev/null; fi
  for pid in "${LAB_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${LAB_PIDS[@]}"; do lab_reap "$pid" 3; done
  [ -n "$LAB_HOLD_FD" ] && exec {LAB_HOLD_FD}>&-
  # What is still running in the lab's namespaces was started by the test (the children of a
  # launcher that had to be killed, say): ended by its id before its namespace goes.
  for ns in "${LAB_NAMESPACES[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  [ -n "$LAB_DIR" ] && rm -rf "$LAB_DIR"
}

# Waits up to SECONDS for PID to end, then kills it. Returns its exit status when it ended itself.
lab_reap() {
  local pid=$1 seconds=$2 i
  for ((i = 0; i < seconds * 20; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null
      return $?
    fi
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 137
}

# Makes the switch; every exit from here on cleans up. A watchdog ends the test (through the same
# cleanup) after SECONDS, before CTest's own timeout would kill it without one.
lab_init() {
  local seconds=$1
  LAB_DIR=$(mktemp -d "/tmp/$LAB_ID.XXXXXX")
  trap lab_cleanup EXIT
  trap 'echo "FAILED: interrupted"; exit 1' INT
  trap "lab_fail 'the test ran out of its $seconds s'" TERM
  (
    trap 'kill "$sleeper" 2>/dev/null; wait "$sleeper"; exit 0' TERM
    sleep "$seconds" &
    sleeper=$!
    wait "$sleeper"
    kill -TERM $$
  ) &
  LAB_WATCHDOG=$!
  mkfifo "$LAB_DIR/hold"
  exec {LAB_HOLD_FD}<>"$LAB_DIR/hold"
  lab_ns_add "$LAB_ID-sw"
  ip -n "$LAB_ID-sw" link set lo up
  ip -n "$LAB_ID-sw" link add br0 type bridge
  ip -n "$LAB_ID-sw" link set br0 up
}

lab_ns_add() {
  ip netns add "$1"
  LAB_NAMESPACES+=("$1")
}

# lab_add_host NAME N: host NAME at $LAB_NET.N, its cable h-NAME plugged into the switch.
lab_add_host() {
  local name=$1 n=$2 ns="$LAB_ID-$1"
  lab_ns_add "$ns"
  ip -n "$LAB_ID-sw" link add "h-$name" type veth peer name eth0 netns "$ns"
  ip -n "$ns" addr add "$LAB_NET.$n/24" dev eth0
  ip -n "$ns" link set lo up
  ip -n "$ns" link set eth0 up
  ip -n "$LAB_ID-sw" link set "h-$name" master br0
  ip -n "$LAB_ID-sw" link set "h-$name" up
}

lab_addr() { echo "$LAB_NET.$1"; }

# lab_delay_link NAME MS: every frame to and from host NAME waits MS ms. The cable goes to a bridge
# of its own with tap A, a VDE hub on A hands frames to wirefilter, which delays them both ways
# and hands them to tap B on the switch's bridge.
lab_delay_link() {
  local name=$1 ms=$2 sw="$LAB_ID-sw"
  local a="ta-$name" b="tb-$name" bridge="bd-$name" sock="$LAB_DIR/vde-$name"
  ip -n "$sw" link set "h-$name" nomaster
  ip -n "$sw" link add "$bridge" type bridge
  ip -n "$sw" link set "$bridge" up
  ip -n "$sw" tuntap add dev "$a" mode tap
  ip -n "$sw" tuntap add dev "$b" mode tap
  ip -n "$sw" link set "h-$name" master "$bridge"
  ip -n "$sw" link set "$a" master "$bridge"
  ip -n "$sw" link set "$b" master br0
  ip -n "$sw" link set "$a" up
  ip -n "$sw" link set "$b" up
  lab_daemon "$sw" "vde-switch-$name" vde_switch --hub --tap "$a" --sock "$sock"
  lab_wait 5 "the VDE hub of $name" test -S "$sock/ctl"
  lab_daemon "$sw" "wirefilter-$name" wirefilter -v "$sock:tap://$b" -d "$ms"
}

# lab_daemon NAMESPACE LOGNAME COMMAND...: a VDE daemon in NAMESPACE; it reads commands from its
# standard input and ends at its end.
lab_daemon() {
  local ns=$1 logname=$2
  shift 2
  ip netns exec "$ns" "$@" <"$LAB_DIR/hold" >"$LAB_DIR/$logname.log" 2>&1 {LAB_HOLD_FD}>&- &
  LAB_PIDS+=("$!")
}

# lab_reaches HOST N: a connection attempt from HOST to port 9 of $LAB_NET.N comes back refused,
# so frames go both ways between them.
lab_reaches() {
  local said
  said=$(ip netns exec "$LAB_ID-$1" timeout 2 bash -c "exec 3<>/dev/tcp/$LAB_NET.$2/9" 2>&1 || true)
  [[ "$said" == *refused* ]]
}

# The switch drops every frame to and from host NAME, as if its cable were pulled.
lab_cut_link() {
  ip netns exec "$LAB_ID-sw" nft -f - <<EOF
table bridge cut_$1 {
  chain cut {
    type filter hook forward priority 0; policy accept;
    iifname "h-$1" drop
    oifname "h-$1" drop
  }
}
EOF
}

lab_heal_link() { ip netns exec "$LAB_ID-sw" nft delete table bridge "cut_$1"; }

# lab_start VAR HOST LOGNAME COMMAND...: starts COMMAND on HOST (its hostname is HOST), standard
# output to LOGNAME.log and standard error to LOGNAME.err; its process id goes into VAR.
lab_start() {
  local var=$1 host=$2 logname=$3
  shift 3
  ip netns exec "$LAB_ID-$host" unshare --uts sh -c 'hostname "$0" && exec "$@"' "$host" "$@" \
    </dev/null >"$LAB_DIR/$logname.log" 2>"$LAB_DIR/$logname.err" {LAB_HOLD_FD}>&- &
  local pid=$!
  LAB_PIDS+=("$pid")
  printf -v "$var" '%s' "$pid"
}

# lab_run HOST COMMAND...: runs COMMAND on HOST in the foreground, bounded to 30 s.
lab_run() {
  local host=$1
  shift
  ip netns exec "$LAB_ID-$host" timeout 30 "$@"
}

# lab_wait SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails the test after SECONDS.
lab_wait() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  lab_fail "waited ${seconds} s for $what"
}
