#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a throw-away root and runs the
# programs from there:
#   package_test.sh BUILD_DIR WORK_DIR VERSION
set -euo pipefail
build=$1 work=$2 version=$3
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one .deb in $work/out, found: ${debs[*]}"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == vantrel ]] || fail "package name is not vantrel"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for runtime in libomniorb4-2 'libace-[0-9]' libyaml-cpp; do
  grep -qE "(^|, )$runtime" <<<"$depends" || fail "Depends lacks $runtime: $depends"
done

root=$work/root
dpkg -x "$deb" "$root"
for program in vantrel mwctl odom-source odom-sink; do
  [[ -x $root/usr/bin/$program ]] || fail "usr/bin/$program is missing"
done
for file in include/vantrel/middleware/DataFlowComponentBase.h include/vantrel/port/PortRegistration.h \
            include/vantrel/idl/MyDataType.h include/vantrel/middleware/idl/RTObject.hh \
            share/vantrel/idl/RTObject.idl; do
  [[ -f $root/usr/$file ]] || fail "usr/$file is missing"
done
[[ -z $(find "$root/usr" -name ManagerConfig.h) ]] || fail "an internal header is in the package"
config=$(find "$root/usr/lib" -name VantrelConfig.cmake)
[[ -n $config && -f $(dirname "$config")/VantrelConfigVersion.cmake ]] || fail "the CMake package is missing"

# From the unpacked root, with no library path: the programs find our libraries beside them.
out=$(env -u LD_LIBRARY_PATH "$root/usr/bin/vantrel" --version) || fail "vantrel --version failed"
[[ $out == *"$version"* ]] || fail "vantrel --version printed '$out'"
libraries=$(env -u LD_LIBRARY_PATH ldd "$root/usr/bin/vantrel")
while IFS= read -r line; do
  [[ $line != *libvantrel_* || $line == *"=> $root/"* ]] ||
    fail "vantrel does not load our libraries from the unpacked root: $line"
done <<<"$libraries"
[[ $libraries == *libvantrel_middleware* ]] || fail "vantrel does not load our middleware library: $libraries"
echo "package_test: $(basename "$deb") unpacked and ran: $out"
