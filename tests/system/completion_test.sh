#!/usr/bin/env bash
# The bash completion of mwctl and vantrel-launch, sourced into a bash as bash-completion would,
# with the programs of this build on PATH: completions registered, and what a few half-typed
# command lines complete to (COMP_WORDS as bash sets them).
#   completion_test.sh COMPLETION_SCRIPT TOOLS_DIR WORK_DIR
set -uo pipefail
script=$1 tools=$2 work=$3
fail() { echo "completion_test: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work" && cd "$work" || fail "cannot make $work"
touch run.mcap run.yaml
export PATH=$tools:$PATH
# shellcheck source=/dev/null
source "$script" || fail "sourcing $script failed"
for program in mwctl vantrel-launch; do
  [[ $(complete -p "$program" 2>/dev/null) == *"-F _vantrel_complete $program"* ]] ||
    fail "no completion registered for $program: $(complete -p "$program" 2>&1)"
done

# COMMAND LINE (the last word is the one being completed) | the completions expected, sorted
cases=(
  "mwctl re|record reset"
  "mwctl config d|describe dump"
  "mwctl config lo|load"
  "mwctl record --comp|--compression"
  "mwctl record --compression |lz4 none zstd"
  "mwctl record -o ru|run.mcap run.yaml"
  "mwctl play run.mcap --st|--start"
  "mwctl --js|--json"
  "vantrel-launch --ch|--check"
  "vantrel-launch run.y|run.yaml"
)
for row in "${cases[@]}"; do
  line=${row%%|*} want=${row#*|}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _vantrel_complete
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  [[ ${got% } == "$want" ]] || fail "'$line' completes to '${got% }', expected '$want'"
done
echo "completion_test: ${#cases[@]} command lines complete as expected"
