#!/usr/bin/env bash
# Builds the example component out of tree against an installed SDK alone, as a user would, with
# warnings as errors:
#   sdk_build_example.sh PREFIX EXAMPLE_SOURCE BUILD_DIR GENERATOR CXX_COMPILER CXX_FLAGS
# CXX_FLAGS come after the warnings: a user's own defines (-DRELEASE, -DOK, ...) go there, and the
# SDK's headers must build under them.
set -euo pipefail
prefix=$1 example=$2 build=$3 generator=$4 compiler=$5 flags=$6

rm -rf "$build"
mkdir -p "$build"
cmake -S "$example" -B "$build" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $flags" >"$build.configure.log" ||
  { cat "$build.configure.log" >&2; echo "sdk_build_example: configuring the example against $prefix failed" >&2; exit 1; }
cmake --build "$build" >"$build.build.log" 2>&1 ||
  { cat "$build.build.log" >&2; echo "sdk_build_example: the example does not build against $prefix with: $flags" >&2; exit 1; }
