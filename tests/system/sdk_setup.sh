#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the example component out of tree against
# that prefix alone, as a user would:
#   sdk_setup.sh BUILD_DIR EXAMPLE_SOURCE WORK_DIR GENERATOR CXX_COMPILER CXX_FLAGS
# WORK_DIR/prefix is the install, WORK_DIR/example the example's build. Also checks that the install
# stands on its own: every header it has includes only headers it has, and nothing in its CMake
# package points back into the build or source tree.
set -euo pipefail
build=$1 example=$2 work=$3 generator=$4 compiler=$5 flags=$6
prefix=$work/prefix
source_dir=$(cd "$example/../.." && pwd)

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

status=0
include=$prefix/include/vantrel
while IFS= read -r header; do
  while IFS= read -r included; do
    if [[ ! -e $include/$included && ! -e $include/middleware/idl/$included ]]; then
      echo "sdk_setup: installed ${header#"$include"/} includes $included, which is not installed" \
           "(list it with the public headers of its folder's CMakeLists.txt)" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$header")
done < <(find "$include" -name '*.h' -o -name '*.hh')
leaks=$(find "$prefix" -name '*.cmake' -exec grep -lF -e "$build" -e "$source_dir" {} + || true)
if [[ -n $leaks ]]; then
  echo "sdk_setup: the installed CMake package names the build or source tree: $leaks" >&2
  status=1
fi
while IFS= read -r binary; do
  if grep -E 'R(UN)?PATH' <<<"$(readelf -d "$binary")" | grep -qF "$build"; then
    echo "sdk_setup: ${binary#"$prefix"/} finds its libraries in the build tree, not the install" >&2
    status=1
  fi
done < <(find "$prefix" -type f \( -path "$prefix/bin/*" -o -name '*.so*' \))
[[ $status == 0 ]] || exit 1

"$(dirname "$0")"/sdk_build_example.sh "$prefix" "$example" "$work/example" "$generator" "$compiler" "$flags"
# Projects written for the first SDK's package name still find it.
old_consumer=$(cd "$(dirname "$0")" && pwd)/cmake-consumers/old-package-name
cmake -S "$old_consumer" -B "$work/old-package-name" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" >"$work/old-package-name.log" 2>&1 ||
  { cat "$work/old-package-name.log" >&2; echo "sdk_setup: find_package(VantrelMiddleware) no longer works" >&2; exit 1; }
cmake --build "$work/old-package-name" >>"$work/old-package-name.log" 2>&1 ||
  { cat "$work/old-package-name.log" >&2; echo "sdk_setup: a source with the first SDK's header paths no longer builds" >&2; exit 1; }
echo "sdk_setup: installed into $prefix and built the example in $work/example"
