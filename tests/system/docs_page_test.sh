#!/usr/bin/env bash
# Runs the commands a docs page shows and compares their output with the page's samples:
#   docs_page_test.sh PAGE BUILD_DIR WORK_DIR [SDK_PREFIX]
# The page's `<!-- run -->` blocks run in order, as pasted into one shell, in WORK_DIR/session where
# build/default leads to BUILD_DIR, examples to the repository's, and ~/vantrel to SDK_PREFIX when
# given (the install the pages make with `cmake --install ... --prefix ~/vantrel`), inside a network
# and process namespace of the test's own (the page's fixed ports never meet parallel tests, and
# nothing it starts outlives it). The session has a runtime folder of its own (XDG_RUNTIME_DIR), so
# the Unix-domain sockets of its processes never share a folder with those of processes outside the
# namespace, whose ids it cannot see. What the page marks:
#   <!-- run -->, <!-- run: NAME -->   the next fenced block is commands, run in page order;
#   <!-- file: NAME -->                the next block is the file NAME in that folder, as a reader
#                                      saves it before the commands that use it;
#   <!-- needs: PAGE NAME... -->       the run blocks called NAME on PAGE (beside this one) run
#                                      first, in the order given, and its file blocks are saved;
#                                      one called `stop` runs after this page's blocks instead;
#   <!-- output -->                    the next block is a sample of what the commands print;
#   <!-- session -->                   the next block is a terminal session: its `$ ` lines are
#                                      commands, run in page order (one may fail: what it prints
#                                      is the check), the others exactly what they print;
#   <!-- expect: REGEX -->             a Perl regex (multi-line mode, \n between lines) that what
#                                      the commands printed must match: the sample's key figures.
# Then:
#   - no command ended with a non-zero status (one that may is the left side of `&&` or `||`);
#   - no command failed with mwctl's one-line error ("mwctl: ...") unless a sample shows that line;
#   - every `<!-- output -->` sample has the shape of what the commands printed: each of its lines
#     has a printed line with the same indentation and first word (numbers, ids and times aside),
#     and each table header (a line of capitals only) was printed as it stands;
#   - every line of a session was printed as it stands, and every "mwctl: ..." line of a sample
#     too, numbers aside;
#   - every `<!-- expect: ... -->` matches what they printed.
set -uo pipefail
page=$1 build=$2 work=$3 sdk=${4:-}
fail() { echo "docs_page_test: $(basename "$page"): $*" >&2; exit 1; }

namespace=(unshare --net --pid --fork --kill-child --mount-proc)
if [ "$(id -u)" -ne 0 ]; then namespace=(unshare --map-root-user --net --pid --fork --kill-child --mount-proc); fi
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "docs_page_test: skipped: cannot make a network namespace here (${namespace[*]}), and the page's fixed ports must not meet other tests on the shared loopback"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/session/build" "$work/home" "$work/blocks" "$work/needs"
mkdir -m 700 "$work/runtime"
ln -s "$build" "$work/session/build/default"
ln -s "$(cd "$(dirname "$0")/../.." && pwd)/examples" "$work/session/examples"
if [[ -n $sdk ]]; then
  [[ -x $sdk/bin/vantrel ]] || fail "no installed SDK at $sdk (the sdk fixture installs it)"
  ln -s "$sdk" "$work/home/vantrel"
fi

# A page's blocks into DIR: run-NN[=NAME].sh, output-NN.txt, a session as run-NN-session.sh and
# output-NN-session.txt, expect-NN.re, needs (a line per mark); its file blocks into the session
# folder.
blocks() {
  awk -v out="$2" -v session="$work/session" '
    /^<!-- file: [^ ]+ -->$/ { target = session "/" $3; next }
    /^<!-- run(: [A-Za-z0-9_-]+)? -->$/ {
      runs++; name = ($2 == "-->") ? "" : "=" $3
      target = sprintf("%s/run-%02d%s.sh", out, runs, name); next
    }
    /^<!-- output -->$/ { outs++; target = sprintf("%s/output-%02d.txt", out, outs); next }
    /^<!-- session -->$/ {
      runs++; outs++; session_run = sprintf("%s/run-%02d-session.sh", out, runs)
      target = sprintf("%s/output-%02d-session.txt", out, outs); printf "" > session_run; next
    }
    /^<!-- expect: .* -->$/ {
      expects++; re = $0; sub(/^<!-- expect: /, "", re); sub(/ -->$/, "", re)
      printf "%s\n", re > sprintf("%s/expect-%02d.re", out, expects); next
    }
    /^<!-- needs: .* -->$/ { line = $0; sub(/^<!-- needs: /, "", line); sub(/ -->$/, "", line); print line > (out "/needs"); next }
    /^```/ {
      if (inblock) {
        inblock = 0; if (target != "") close(target); target = ""
        if (session_run != "") close(session_run); session_run = ""; next
      }
      inblock = 1; if (target != "") printf "" > target; next
    }
    inblock && session_run != "" && /^\$ / { print substr($0, 3) > session_run }
    inblock && target != "" { print > target }
  ' "$1"
}
blocks "$page" "$work/blocks"
runs=("$work"/blocks/run-*.sh)
[[ -f ${runs[0]} ]] || fail "the page has no <!-- run --> block"

# The blocks of the pages it needs: before its own, and their `stop` after.
before=() after=()
if [[ -f $work/blocks/needs ]]; then
  while read -r needed names; do
    [[ -f $(dirname "$page")/$needed ]] || fail "it needs $needed, which is not beside it"
    dir=$work/needs/$(basename "$needed" .md)
    mkdir -p "$dir" && blocks "$(dirname "$page")/$needed" "$dir"
    for name in $names; do
      found=("$dir"/run-*="$name".sh)
      [[ -f ${found[0]} ]] || fail "$needed has no block <!-- run: $name -->"
      if [[ $name == stop ]]; then after+=("${found[0]}"); else before+=("${found[0]}"); fi
    done
  done <"$work/blocks/needs"
fi

{
  echo 'ip link set lo up'
  echo "export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime"
  echo "cd $work/session"
  # A command that fails is named, with its status, in a line of the transcript's own.
  echo 'trap '"'"'echo "docs_page_test: status $? from: $BASH_COMMAND"'"'"' ERR'
  for run in "${before[@]}" "${runs[@]}" "${after[@]}"; do
    if [[ $run == *-session.sh ]]; then
      echo 'trap - ERR' && cat "$run" && echo 'trap '"'"'echo "docs_page_test: status $? from: $BASH_COMMAND"'"'"' ERR'
    else cat "$run"; fi
  done
  echo 'wait'
} >"$work/session.sh"
timeout -k 5 240 "${namespace[@]}" bash "$work/session.sh" >"$work/transcript" 2>&1
[ $? -ne 124 ] || { cat "$work/transcript" >&2; fail "its commands did not finish within 240 s"; }
if grep -q '^docs_page_test: status' "$work/transcript"; then
  cat "$work/transcript" >&2
  fail "a command failed: $(grep '^docs_page_test: status' "$work/transcript" | head -1 | cut -d' ' -f2-)"
fi
# A line with its numbers folded, to compare what varies from run to run only in its figures.
fold() { sed -E 's/[0-9]+/0/g'; }
cat /dev/null "$work"/blocks/output-*.txt 2>/dev/null | grep -v '^\$ ' | fold | sort -u >"$work/samples.folded"
fold <"$work/transcript" | sort -u >"$work/transcript.folded"
unshown=$(grep '^mwctl: ' "$work/transcript.folded" | grep -vxF -f "$work/samples.folded" | head -1)
if [[ -n $unshown ]]; then
  cat "$work/transcript" >&2
  while IFS= read -r line; do [[ $(fold <<<"$line") == "$unshown" ]] && break; done < <(grep '^mwctl: ' "$work/transcript")
  fail "a command failed, and no sample of the page shows its line: $line"
fi
for sample in "$work"/blocks/output-*.txt; do
  [[ -f $sample ]] || continue
  if [[ $sample == *-session.txt ]]; then
    wanted=$(grep -v '^\$ ' "$sample") printed=$work/transcript
  else
    wanted=$(grep '^mwctl: ' "$sample" | fold) printed=$work/transcript.folded
  fi
  while IFS= read -r line; do
    [[ -z $line ]] || grep -qxF -- "$line" "$printed" ||
      { cat "$work/transcript" >&2; fail "no printed line is the sample line '$line' ($(basename "$sample"))"; }
  done <<<"$wanted"
done

# A line's shape: its indentation and first word, with digits, connector ids and host:pid folded.
shape() {
  sed -E 's/conn-[0-9a-f]+-[0-9]+/conn-ID/g; s/[0-9]+/0/g' | awk '{
    match($0, /^ */); indent = RLENGTH
    if ($0 ~ /^ *[A-Z][A-Z0-9_\/ ]*$/ && NF > 1) { $1 = $1; print indent " header " $0 }
    else if (NF > 0) print indent " " $1
  }'
}
shape <"$work/transcript" | sort -u >"$work/transcript.shapes"
for sample in "$work"/blocks/output-*.txt; do
  [[ -f $sample ]] || continue
  while IFS= read -r wanted; do
    grep -qxF -- "$wanted" "$work/transcript.shapes" ||
      { cat "$work/transcript" >&2; fail "no printed line has the shape of the sample line '$wanted' ($(basename "$sample"))"; }
  done < <(grep -v '^\$ ' "$sample" | shape)
done
expects=0
for expect in "$work"/blocks/expect-*.re; do
  [[ -f $expect ]] || continue
  expects=$((expects + 1))
  grep -Pzq -- "(?m)$(cat "$expect")" "$work/transcript" ||
    { cat "$work/transcript" >&2; fail "what the commands printed does not match the page's <!-- expect: $(cat "$expect") -->"; }
done
echo "docs_page_test: $(basename "$page"): ${#before[@]}+${#runs[@]}+${#after[@]} command blocks ran; the samples match what they printed, and its $expects expected figures"
