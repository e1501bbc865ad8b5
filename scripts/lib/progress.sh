# Progress lines for the scripts: `progress_stage "what now"` prints "== [+12s] what now", the time
# since the script started, so that a long build or run never looks stuck.
progress_started=${progress_started:-$SECONDS}

progress_stage() {
  echo "== [+$((SECONDS - progress_started))s] $*"
}
