#!/usr/bin/env bash
# Holds the installed headers to the set that PAGE documents:
#   sdk_headers_test.sh PAGE INCLUDE_DIR
# PAGE lists them in three tables, each after a marker line "<!-- installed-headers: KIND -->"
# (public, included, stubs) and ended by "<!-- installed-headers: end -->". The install must hold
# exactly the listed headers; the "included" ones must be exactly those the public ones reach
# through their includes, so that nothing is installed that no public header needs; and no
# installed header may include the ORB's internals (only omniORB4/CORBA.h) or ACE's headers.
set -uo pipefail
page=$1 include=$2
fail=0
say() { echo "sdk_headers_test: $*" >&2; fail=1; }
[[ -d $include ]] || { echo "sdk_headers_test: no installed headers at $include (the sdk fixture installs them)" >&2; exit 1; }

documented() {
  awk -v kind="$1" '
    $0 == "<!-- installed-headers: " kind " -->" { on = 1; next }
    /^<!-- installed-headers: / { on = 0 }
    on && /^\| `[^`]+` / { split($0, cells, "`"); print cells[2] }
  ' "$page" | sort
}
public=$(documented public) included=$(documented included) stubs=$(documented stubs)
first_sdk=$(documented first-sdk)
[[ -n $public ]] || { echo "sdk_headers_test: $page lists no public headers (after <!-- installed-headers: public -->)" >&2; exit 1; }

installed=$(cd "$include" && find . -type f \( -name '*.h' -o -name '*.hh' \) | sed 's|^\./||' | sort)
listed=$(printf '%s\n' "$public" "$included" "$stubs" "$first_sdk" | sed '/^$/d' | sort)
while IFS= read -r header; do
  [[ -n $header ]] && say "$header is installed but not listed in $page (list it there, or keep it out of the install)"
done < <(comm -23 <(echo "$installed") <(echo "$listed"))
while IFS= read -r header; do
  [[ -n $header ]] && say "$page lists $header, which is not installed"
done < <(comm -13 <(echo "$installed") <(echo "$listed"))

# What the public headers reach, following the includes that resolve inside the install.
declare -A reached=()
queue=()
while IFS= read -r header; do queue+=("$header"); done <<<"$public"
while ((${#queue[@]})); do
  header=${queue[0]} queue=("${queue[@]:1}")
  [[ -n ${reached[$header]:-} || ! -f $include/$header ]] && continue
  reached[$header]=1
  while IFS= read -r name; do
    for candidate in "$name" "middleware/idl/$name"; do
      if [[ -f $include/$candidate ]]; then queue+=("$candidate"); break; fi
    done
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' "$include/$header")
done
needed=$(printf '%s\n' "${!reached[@]}" | grep '\.h$' | sort | comm -23 - <(echo "$public"))
while IFS= read -r header; do
  [[ -n $header ]] && say "$header is listed as included, but no public header includes it"
done < <(comm -13 <(echo "$needed") <(echo "$included"))
while IFS= read -r header; do
  [[ -n $header ]] && say "a public header includes $header, which $page does not list as included"
done < <(comm -23 <(echo "$needed") <(echo "$included"))

while IFS= read -r line; do
  say "${line#"$include"/} (the ORB's internals do not belong in the installed headers)"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]omniORB4/' "$include" | grep -v 'omniORB4/CORBA\.h')
while IFS= read -r line; do
  say "${line#"$include"/} (ACE is the library's own: the ports' waits use it in libvantrel_port)"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]ace/' "$include")

# The first SDK's paths forward to a public header each, and to nothing else.
while IFS= read -r header; do
  [[ -z $header || ! -f $include/$header ]] && continue
  target=$(sed -n 's/^#include "\(.*\)"$/\1/p' "$include/$header")
  grep -qxF -- "$target" <<<"$public" || say "$header forwards to '$target', which is not a public header"
done <<<"$first_sdk"

exit $fail
