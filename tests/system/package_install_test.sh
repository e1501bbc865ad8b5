#!/usr/bin/env bash
# Installs the three Debian packages that scripts/package built into this machine with apt-get,
# builds the example component against /usr with CMake and with pkg-config, runs both against the
# installed hub, then purges the packages and checks that nothing of theirs is left under /usr:
#   package_install_test.sh PACKAGE_DIR EXAMPLE_SOURCE WORK_DIR VERSION
# Exit status 77 (skipped) where it cannot install: not root, or the packages already installed.
set -euo pipefail
packages=$1 example=$2 work=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
names=(libvantrel0.1 libvantrel-dev vantrel)

if [ "$(id -u)" -ne 0 ]; then
  echo "package_install_test: skipped: installing packages needs root (run the tests as root to check the install)"
  exit 77
fi
for name in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then
    echo "package_install_test: skipped: $name is already installed on this machine; the test only" \
         "installs and purges packages it put there itself (apt-get purge ${names[*]} to run it)"
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work"
fail() { echo "package_install_test: $*" >&2; exit 1; }
debs=()
for name in "${names[@]}"; do
  found=("$packages/${name}_${version}_"*.deb)
  [[ -f ${found[0]} ]] || fail "$packages has no ${name}_${version}_*.deb (did scripts/package run?)"
  debs+=("$(cd "$(dirname "${found[0]}")" && pwd)/$(basename "${found[0]}")")
done

export COMPONENTS_DIR=$work COMPONENTS_MWCTL=/usr/bin/mwctl
source "$here/support-sh/components.sh"
installed=0
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
cleanup() {
  components_stop_all
  if [ $installed -eq 1 ]; then apt purge "${names[@]}" >"$work/purge-on-exit.log" 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

apt install "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
installed=1
dpkg -L "${names[@]}" | sort -u >"$work/files"

[[ $(command -v vantrel) == /usr/bin/vantrel ]] || fail "vantrel on the PATH is $(command -v vantrel), not /usr/bin/vantrel"
out=$(/usr/bin/vantrel --version) || fail "vantrel --version failed"
[[ $out == *"vantrel $version" ]] || fail "vantrel --version printed '$out', not its version $version"

# The example built as its CMakeLists.txt says, against /usr alone: CMake without a prefix path...
cmake -S "$example" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "configuring the example against /usr failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "building the example with CMake failed"; }
grep -q "Vantrel_DIR:PATH=/usr/lib/" "$work/cmake/CMakeCache.txt" || fail "CMake did not find the package under /usr/lib"
# ... and with pkg-config and the compiler alone.
mkdir -p "$work/pkg-config"
flags=$(pkg-config --cflags --libs vantrel) || fail "pkg-config does not know vantrel"
g++ -Wall -Wextra -Werror -o "$work/pkg-config/velocity-scaler" \
  "$example/VelocityScalerMain.cpp" "$example/VelocityScaler.cpp" $flags >"$work/pkg-config.log" 2>&1 ||
  { cat "$work/pkg-config.log" >&2; fail "building the example with pkg-config failed"; }
g++ -Wall -Wextra -Werror -shared -fPIC -o "$work/pkg-config/libvelocity_scaler.so" \
  "$example/VelocityScalerModule.cpp" "$example/VelocityScaler.cpp" $flags >>"$work/pkg-config.log" 2>&1 ||
  { cat "$work/pkg-config.log" >&2; fail "building the example module with pkg-config failed"; }

# source -> installed hub -> scaler (its own process, built by pkg-config) -> sink, and the CMake
# module loaded into a second installed hub.
hub=$(components_free_port) scaler=$(components_free_port) src=$(components_free_port)
sink=$(components_free_port) host=$(components_free_port)
components_start hub /usr/bin/vantrel --set "orb.endpoint=giop:tcp:127.0.0.1:$hub" \
  --set manager.activate_on_start=true --set Vantrel0.conf.default.BranchNum=1
components_start scaler "$work/pkg-config/velocity-scaler" --set "orb.endpoint=giop:tcp:127.0.0.1:$scaler" \
  --set manager.activate_on_start=true --set VelocityScaler0.conf.default.Gain=1
components_start source /usr/bin/odom-source --port "$src" --rate 200
components_start sink /usr/bin/odom-sink --port "$sink" --json --live
components_start host /usr/bin/vantrel --set "orb.endpoint=giop:tcp:127.0.0.1:$host" \
  --set "manager.modules=$work/cmake/libvelocity_scaler.so:VelocityScalerInit"
for port in $hub $scaler $src $sink $host; do components_wait_answer "127.0.0.1:$port"; done

mw() { /usr/bin/mwctl "$@" >>"$work/mwctl.log" 2>&1 || { cat "$work/mwctl.log" >&2; fail "mwctl $* failed"; }; }
mw connect "127.0.0.1:$src/OdomSource0.OdometryOut" "127.0.0.1:$hub/Vantrel0.OdometryIn"
mw connect "127.0.0.1:$hub/Vantrel0.OdometryOut0" "127.0.0.1:$scaler/VelocityScaler0.OdometryIn"
mw connect "127.0.0.1:$scaler/VelocityScaler0.OdometryOut" "127.0.0.1:$sink/OdomSink0.OdometryIn"
mw activate "127.0.0.1:$src/OdomSource0"
# The sink's live lines count what arrived; wait (bounded) for samples to have made the whole way.
received=0
for ((tries = 0; tries < 300 && received < 20; tries++)); do
  received=$(grep -o '"received": *[0-9]*' "$work/sink.out" | tail -1 | grep -o '[0-9]*$' || echo 0)
  received=${received:-0}
  [ "$received" -ge 20 ] || sleep 0.1
done
[ "$received" -ge 20 ] || { cat "$work/sink.out" "$work"/*.err >&2; fail "the sink received $received samples through the installed hub and scaler"; }
# `list` looks for the types it knows; the module's component is asked for by name.
/usr/bin/mwctl show "127.0.0.1:$host/VelocityScaler0" >"$work/host-show" 2>&1 ||
  { cat "$work/host-show" "$work/host.err" >&2; fail "the installed vantrel did not load the CMake-built module"; }
components_stop_all

# Purge, and nothing of the packages stays: no file they listed, none of their folders.
apt purge "${names[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
installed=0
left=()
while IFS= read -r path; do
  [[ $path == /usr/* ]] || continue
  if [[ -L $path || -f $path ]]; then left+=("$path"); fi
  if [[ -d $path && ( $path == */vantrel || $path == */vantrel/* || $path == */cmake/Vantrel* ) ]]; then left+=("$path/"); fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "after the purge these are still under /usr: ${left[*]}"
echo "package_install_test: installed ${names[*]} $version, built the example with CMake and pkg-config, ran it through the installed hub ($received samples), purged cleanly"
