#!/usr/bin/env bash
# compare_wire_dumps.sh HANDWRITTEN FROM_IDL: both programs must print the same, non-empty octets.
set -euo pipefail
handwritten=$("$1") || { echo "the dump of the hand-written records failed" >&2; exit 1; }
from_idl=$("$2") || { echo "the dump of the records generated from the IDL file failed" >&2; exit 1; }
[[ $(grep -c '^Timed' <<<"$handwritten") == 8 ]] || { echo "unexpected dump: $handwritten" >&2; exit 1; }
if [[ $handwritten != "$from_idl" ]]; then
  echo "idl/MyDataType.idl and idl/MyDataType.h put different octets on the wire:" >&2
  diff <(echo "$handwritten") <(echo "$from_idl") >&2 || true
  exit 1
fi
echo "$handwritten"
