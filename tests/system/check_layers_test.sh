#!/usr/bin/env bash
# scripts/check-layers on the repository (it must pass) and on a small tree of include edges, one
# row each: every edge against the layer order is named by file and line, every allowed edge is not.
#   check_layers_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
check="$source_dir/scripts/check-layers"
[ -x "$check" ] || { echo "check_layers_test: $check is missing or not executable" >&2; exit 1; }

if ! report=$("$check" 2>&1); then
  printf '%s\n' "$report" >&2
  echo "check_layers_test: the repository breaks its own layer order (above)" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# verdict | file that includes | what it includes | the file that include finds
cases=$(cat <<'EOF'
bad | middleware/base/A.cpp          | middleware/manager/Manager.h | middleware/manager/Manager.h
bad | middleware/connector/B.cpp     | middleware/port/PortBase.h   | middleware/port/PortBase.h
bad | middleware/statistics/C.cpp    | middleware/tap/TapPoint.h    | middleware/tap/TapPoint.h
bad | middleware/port/PortBase.h     | middleware/component/RTObject.h | middleware/component/RTObject.h
bad | middleware/base/D.h            | MyDataType.hh                | idl/MyDataType.idl
bad | middleware/component/E.cpp     | idl/MyDataType.h             | idl/MyDataType.h
bad | idl/F.h                        | port/InPort.h                | port/InPort.h
bad | port/G.h                       | comp/Vantrel.h               | comp/Vantrel.h
bad | examples/x/H.cpp               | comp/Vantrel.h               | comp/Vantrel.h
bad | port/I.h                       | support/WaitFor.h            | tests/support/WaitFor.h
bad | comp/J.cpp                     | tools/common/K.h             | tools/common/K.h
bad | middleware/orb/L.cpp           | bench/e2e/M.h                | bench/e2e/M.h
bad | tools/mwctl/N.cpp              | bench/e2e/M.h                | bench/e2e/M.h
bad | bench/e2e/O.cpp                | tests/support/WaitFor.h      | tests/support/WaitFor.h
bad | middleware/tap/Y.cpp           | <middleware/component/RTObject.h> | middleware/component/RTObject.h
ok  | middleware/manager/P.cpp       | middleware/base/Log.h        | middleware/base/Log.h
ok  | middleware/base/Q.cpp          | SDOPackage.hh                | middleware/idl/SDOPackage.idl
ok  | middleware/port/PortBase.cpp   | middleware/component/RTObject.h | middleware/component/RTObject.h
ok  | middleware/component/RTObject.cpp | middleware/manager/Manager.h | middleware/manager/Manager.h
ok  | middleware/component/RTObjectServant.cpp | middleware/manager/Manager.h | middleware/manager/Manager.h
ok  | middleware/tap/R.cpp           | S.h                          | middleware/tap/S.h
ok  | port/T.h                       | MyDataType.hh                | idl/MyDataType.idl
ok  | bench/e2e/U.cpp                | tools/common/K.h             | tools/common/K.h
ok  | tests/unit/V.cpp               | bench/e2e/M.h                | bench/e2e/M.h
ok  | tools/mwctl/W.cpp              | yaml-cpp/yaml.h              |
ok  | middleware/base/Z.cpp          | <string>                     |
EOF
)

trim() { sed 's/^ *//;s/ *$//' <<<"$1"; }
# As written after #include: "a/b.h" unless the row gives <a/b.h>.
spelled() { case $1 in '<'*) printf '%s' "$1" ;; *) printf '"%s"' "$1" ;; esac; }
tree="$work/tree"
while IFS='|' read -r verdict from included target; do
  from=$(trim "$from") included=$(trim "$included") target=$(trim "$target")
  mkdir -p "$(dirname "$tree/$from")"
  printf '#pragma once\n#include %s\n' "$(spelled "$included")" >>"$tree/$from"
  if [ -n "$target" ]; then
    mkdir -p "$(dirname "$tree/$target")"
    touch "$tree/$target"
  fi
done <<<"$cases"
# Structure: a file directly in middleware/, and a middleware folder the order does not know.
touch "$tree/middleware/Stray.h"
mkdir -p "$tree/middleware/extra" && touch "$tree/middleware/extra/X.h"

status=0
output=$("$check" --root "$tree" 2>&1) || status=$?
fail=0
if [ "$status" -ne 1 ]; then
  echo "check_layers_test: status $status on a tree with bad edges, expected 1" >&2
  fail=1
fi
bad=0
while IFS='|' read -r verdict from included target; do
  verdict=$(trim "$verdict") from=$(trim "$from") included=$(spelled "$(trim "$included")")
  line=$(grep -nF "#include $included" "$tree/$from" | cut -d: -f1)
  if [ "$verdict" = bad ]; then
    bad=$((bad + 1))
    grep -qF "$from:$line: includes $included" <<<"$output" ||
      { echo "check_layers_test: missed $from:$line including $included" >&2; fail=1; }
  elif grep -qF "$from:$line:" <<<"$output"; then
    echo "check_layers_test: refused an allowed edge: $(grep -F "$from:$line:" <<<"$output")" >&2
    fail=1
  fi
done <<<"$cases"
for structural in "middleware/Stray.h: a middleware file sits" "middleware/extra/X.h: middleware/extra is not in the table"; do
  grep -qF "$structural" <<<"$output" || { echo "check_layers_test: missed '$structural'" >&2; fail=1; }
done
expected=$((bad + 2))
grep -qF "check-layers: $expected problem(s) with the layer order" <<<"$output" ||
  { echo "check_layers_test: expected $expected problems in all" >&2; fail=1; }
if [ "$fail" -ne 0 ]; then
  printf -- '--- check-layers said:\n%s\n' "$output" >&2
  exit 1
fi
echo "check_layers_test: the repository passes; $bad bad edges and 2 misplaced files caught, allowed edges pass"
