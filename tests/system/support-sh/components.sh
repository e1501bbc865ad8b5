# Shell helpers for tests that start our programs: free loopback ports, processes that this script
# started and stops by pid, and bounded waits for a component to answer.
#   components_start NAME COMMAND...   runs COMMAND in the background, output in $COMPONENTS_DIR/NAME.{out,err}
#   components_wait_answer ADDRESS     until `mwctl list ADDRESS` answers (30 s at most)
#   components_stop_all                TERM, then KILL after 5 s, every process started here
# Needs COMPONENTS_DIR (a folder) and COMPONENTS_MWCTL (the mwctl to ask) set by the caller.

components_pids=()
components_names=()

# A port on 127.0.0.1 that nothing listens on, below the range the kernel hands out for outgoing
# connections (32768 and up), so that no parallel test's client takes it meanwhile.
components_used_ports=" "
components_free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    case "$components_used_ports" in *" $port "*) continue ;; esac
    ss -Htln 2>/dev/null | awk '{print $4}' | grep -q ":$port\$" && continue
    components_used_ports="$components_used_ports$port "
    echo "$port"
    return
  done
}

components_start() {
  local name=$1
  shift
  "$@" >"$COMPONENTS_DIR/$name.out" 2>"$COMPONENTS_DIR/$name.err" &
  components_pids+=($!)
  components_names+=("$name")
}

components_wait_answer() {
  local address=$1 tries=300
  while [ $tries -gt 0 ]; do
    "$COMPONENTS_MWCTL" --timeout-ms 500 list "$address" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  echo "no component answered at $address within 30 s" >&2
  local i
  for i in "${!components_names[@]}"; do
    echo "--- ${components_names[$i]} (pid ${components_pids[$i]}) stderr:" >&2
    cat "$COMPONENTS_DIR/${components_names[$i]}.err" >&2
  done
  return 1
}

components_stop_all() {
  local pid tenths
  for pid in "${components_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || continue
    tenths=50
    while kill -0 "$pid" 2>/dev/null && [ $tenths -gt 0 ]; do sleep 0.1; tenths=$((tenths - 1)); done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  components_pids=()
  components_names=()
}
