#!/usr/bin/env bash
# Builds a tiny project that adds this checkout with add_subdirectory and links Vantrel::Ports, then
# runs what it built:
#   superproject_test.sh SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER JOBS
# JOBS bounds the build's parallelism to what CTest reserved for the test (PROCESSORS).
set -euo pipefail
source_dir=$1 work=$2 generator=$3 compiler=$4 jobs=$5
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "superproject_test: $*" >&2; exit 1; }

cmake -S "$source_dir/tests/system/cmake-consumers/superproject" -B "$work" -G "$generator" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release -DVANTREL_SOURCE_DIR="$source_dir" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }
# Only what the superproject's program needs: the libraries, not Vantrel's programs.
cmake --build "$work" -j "$jobs" --target odometry_type_name >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; fail "build failed"; }
[[ -z $(find "$work" -name '*_tests' -type f) ]] || fail "Vantrel's tests were built inside the superproject"
[[ -f $work/vantrel/gen/middleware/idl/RTObject.hh ]] ||
  fail "Vantrel's generated stubs are not under its own binary folder ($work/vantrel/gen)"
out=$("$work/odometry_type_name") || fail "the superproject's program failed"
[[ $out == TimedOdometry ]] || fail "the superproject's program printed '$out', not TimedOdometry"
echo "superproject_test: built and ran a program of a project that adds Vantrel as a subdirectory"
