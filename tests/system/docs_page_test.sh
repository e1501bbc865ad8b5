#!/usr/bin/env bash
# Runs the commands a docs page shows and compares their output with the page's samples:
#   docs_page_test.sh PAGE BUILD_DIR WORK_DIR [SDK_PREFIX]
# The page's `<!-- run -->` blocks run in order, as pasted into one shell, in WORK_DIR/session where
# build/default leads to BUILD_DIR, examples to the repository's, and ~/vantrel to SDK_PREFIX when
# given (the install the pages make with `cmake --install ... --prefix ~/vantrel`), inside a network
# and process namespace of the test's own (the page's fixed ports never meet parallel tests, and
# nothing it starts outlives it). A block after `<!-- file: NAME -->` is the file NAME in that
# folder, as a reader saves it before the commands that use it. The session has a runtime folder of
# its own (XDG_RUNTIME_DIR), so the Unix-domain sockets of its processes never share a folder with
# those of processes outside the namespace, whose ids it cannot see. Then:
#   - no command ended with a non-zero status (one that may is the left side of `&&` or `||`);
#   - no command failed with mwctl's one-line error ("mwctl: ...");
#   - every `<!-- output -->` sample has the shape of what the commands printed: each of its lines
#     has a printed line with the same indentation and first word (numbers, ids and times aside),
#     and each table header (a line of capitals only) was printed as it stands.
set -uo pipefail
page=$1 build=$2 work=$3 sdk=${4:-}
fail() { echo "docs_page_test: $(basename "$page"): $*" >&2; exit 1; }

namespace=(unshare --net --pid --fork --kill-child)
if [ "$(id -u)" -ne 0 ]; then namespace=(unshare --map-root-user --net --pid --fork --kill-child); fi
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "docs_page_test: skipped: cannot make a network namespace here (${namespace[*]}), and the page's fixed ports must not meet other tests on the shared loopback"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/session/build" "$work/home"
mkdir -m 700 "$work/runtime"
ln -s "$build" "$work/session/build/default"
ln -s "$(cd "$(dirname "$0")/../.." && pwd)/examples" "$work/session/examples"
if [[ -n $sdk ]]; then
  [[ -x $sdk/bin/vantrel ]] || fail "no installed SDK at $sdk (the sdk fixture installs it)"
  ln -s "$sdk" "$work/home/vantrel"
fi
awk -v out="$work" '
  /^<!-- file: [^ ]+ -->$/ { target = out "/session/" $3; next }
  /^<!-- run -->$/    { runs++; target = sprintf("%s/run-%02d.sh", out, runs); next }
  /^<!-- output -->$/ { outs++; target = sprintf("%s/output-%02d.txt", out, outs); next }
  /^```/ {
    if (inblock) { inblock = 0; if (target != "") close(target); target = ""; next }
    inblock = 1; if (target != "") printf "" > target; next
  }
  inblock && target != "" { print > target }
' "$page"
runs=("$work"/run-*.sh)
[[ -f ${runs[0]} ]] || fail "the page has no <!-- run --> block"

{
  echo 'ip link set lo up'
  echo "export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime"
  echo "cd $work/session"
  # A command that fails is named, with its status, in a line of the transcript's own.
  echo 'trap '"'"'echo "docs_page_test: status $? from: $BASH_COMMAND"'"'"' ERR'
  for run in "${runs[@]}"; do cat "$run"; done
  echo 'wait'
} >"$work/session.sh"
timeout -k 5 240 "${namespace[@]}" bash "$work/session.sh" >"$work/transcript" 2>&1
[ $? -ne 124 ] || { cat "$work/transcript" >&2; fail "its commands did not finish within 240 s"; }
if grep -q '^docs_page_test: status' "$work/transcript"; then
  cat "$work/transcript" >&2
  fail "a command failed: $(grep '^docs_page_test: status' "$work/transcript" | head -1 | cut -d' ' -f2-)"
fi
if grep -q '^mwctl: ' "$work/transcript"; then
  cat "$work/transcript" >&2
  fail "a command failed: $(grep '^mwctl: ' "$work/transcript" | head -1)"
fi

# A line's shape: its indentation and first word, with digits, connector ids and host:pid folded.
shape() {
  sed -E 's/conn-[0-9a-f]+-[0-9]+/conn-ID/g; s/[0-9]+/0/g' | awk '{
    match($0, /^ */); indent = RLENGTH
    if ($0 ~ /^ *[A-Z][A-Z0-9_\/ ]*$/ && NF > 1) { $1 = $1; print indent " header " $0 }
    else if (NF > 0) print indent " " $1
  }'
}
shape <"$work/transcript" | sort -u >"$work/transcript.shapes"
for sample in "$work"/output-*.txt; do
  [[ -f $sample ]] || continue
  while IFS= read -r wanted; do
    grep -qxF -- "$wanted" "$work/transcript.shapes" ||
      { cat "$work/transcript" >&2; fail "no printed line has the shape of the sample line '$wanted' ($(basename "$sample"))"; }
  done < <(grep -v '^\$ ' "$sample" | shape)
done
echo "docs_page_test: $(basename "$page"): ${#runs[@]} command blocks ran; the samples match what they printed"
