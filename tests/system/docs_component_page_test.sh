#!/usr/bin/env bash
# Follows docs/writing-a-component.md word by word: writes the files its `<!-- file: NAME -->`
# blocks show into an empty folder, checks that they are the example's files, then runs its
# `<!-- run -->` command blocks in order, as pasted into one shell, against the installed SDK (as
# ~/vantrel, the page's prefix), and checks what they printed. The page's fixed ports (2810, ...)
# are those of a network namespace of the test's own, so parallel tests never meet them:
#   docs_component_page_test.sh PAGE EXAMPLE_DIR SDK_PREFIX WORK_DIR
set -uo pipefail
page=$1 example=$2 prefix=$3 work=$4
fail() { echo "docs_component_page_test: $*" >&2; exit 1; }

# A network namespace (and a process namespace, so that nothing the blocks start outlives them).
namespace=(unshare --net --pid --fork --kill-child)
if [ "$(id -u)" -ne 0 ]; then namespace=(unshare --map-root-user --net --pid --fork --kill-child); fi
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "docs_component_page_test: skipped: cannot make a network namespace here (${namespace[*]}), and the page's fixed ports must not meet other tests on the shared loopback"
  exit 77
fi
[[ -x $prefix/bin/vantrel ]] || fail "no installed SDK at $prefix (the sdk fixture installs it)"

rm -rf "$work"
mkdir -p "$work/component" "$work/home"
ln -s "$prefix" "$work/home/vantrel"

# Blocks: a fence after "<!-- file: NAME -->" goes to NAME, one after "<!-- run -->" to run-N.sh.
awk -v out="$work" '
  /^<!-- file: .* -->$/ { target = out "/component/" $3; next }
  /^<!-- run -->$/      { runs++; target = sprintf("%s/run-%02d.sh", out, runs); next }
  /^```/ {
    if (inblock) { inblock = 0; if (target != "") close(target); target = ""; next }
    inblock = 1; if (target != "") printf "" > target; next
  }
  inblock && target != "" { print > target }
' "$page"
files=(CMakeLists.txt VelocityScaler.h VelocityScaler.cpp VelocityScalerMain.cpp VelocityScalerModule.cpp)
for file in "${files[@]}"; do
  [[ -f $work/component/$file ]] || fail "the page shows no complete $file (a block after <!-- file: $file -->)"
  diff -u "$example/$file" "$work/component/$file" >"$work/diff" ||
    { cat "$work/diff" >&2; fail "the page's $file differs from examples/velocity-scaler/$file"; }
done
runs=("$work"/run-*.sh)
[ ${#runs[@]} -ge 5 ] || fail "expected the build, start, watch, configure and stop blocks, found ${#runs[@]} run blocks"

{
  echo 'ip link set lo up'
  echo "export HOME=$work/home"
  echo 'export PATH=~/vantrel/bin:$PATH'
  echo "cd $work/component"
  for run in "${runs[@]}"; do echo "echo '### block $(basename "$run")'"; cat "$run"; done
} >"$work/session.sh"
timeout -k 5 240 "${namespace[@]}" bash "$work/session.sh" >"$work/transcript" 2>&1
status=$?
[ $status -ne 124 ] || { cat "$work/transcript" >&2; fail "the page's commands did not finish within 240 s"; }

check() {
  grep -qE "$1" "$work/transcript" || { cat "$work/transcript" >&2; fail "$2 (no line matching: $1)"; }
}
check '^### block run-01' "the blocks did not run"
[[ -x $work/component/build/velocity-scaler && -f $work/component/build/libvelocity_scaler.so ]] ||
  { cat "$work/transcript" >&2; fail "the build block did not make build/velocity-scaler and build/libvelocity_scaler.so"; }
! grep -q "cannot reach" "$work/transcript" || { cat "$work/transcript" >&2; fail "a command ran before its program answered"; }
[ "$(grep -c '^connected 127.0.0.1:28' "$work/transcript")" -eq 3 ] || { cat "$work/transcript" >&2; fail "not all three connections were made"; }
check '^OdomSource0: ACTIVE' "the source was not activated"
check 'Gain = 0\.5' "the gain was not changed to 0.5"
check 'fast' "the refused value was not reported"
check '^  received +[1-9][0-9]* ' "the sink received no samples through hub and scaler"
check 'manager\.process' "the hub with the module did not show the scaler's properties"
echo "docs_component_page_test: the page's ${#files[@]} files built and its ${#runs[@]} command blocks ran as written"
