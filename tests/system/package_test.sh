#!/usr/bin/env bash
# Checks the Debian packages that scripts/package built (the package_build fixture) without
# installing them: names, versions, dependencies, which files each carries, manual pages, and the
# programs run from the three packages unpacked into a throw-away root, whose headers are those that
# HEADERS_PAGE lists (see sdk_headers_test.sh):
#   package_test.sh PACKAGE_DIR WORK_DIR VERSION HEADERS_PAGE
set -euo pipefail
packages=$1 work=$2 version=$3 headers_page=$4
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

deb_of() {
  local debs=("$packages/$1_${version}_"*.deb)
  [[ -f ${debs[0]} ]] || fail "$packages has no $1_${version}_*.deb (did scripts/package run?)"
  echo "${debs[0]}"
}
lib=$(deb_of libvantrel0.1)
dev=$(deb_of libvantrel-dev)
programs=$(deb_of vantrel)

for deb in "$lib" "$dev" "$programs"; do
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$(basename "$deb"): version is not $version"
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ $maintainer != *localhost* ]] || fail "$(basename "$deb"): maintainer address on localhost: $maintainer"
done
lib_depends=$(dpkg-deb -f "$lib" Depends)
for runtime in libomniorb4-2 libyaml-cpp; do
  grep -qE "(^|, )$runtime" <<<"$lib_depends" || fail "libvantrel0.1 Depends lacks $runtime: $lib_depends"
done
# Our build of omniORB, not the stock one that one malformed request can crash.
if [ "${VANTREL_PATCHED_OMNIORB:-1}" != 0 ]; then
  grep -qE "(^|, )libomniorb4-2 \\(>= [^)]*\\+vantrel[0-9]+\\)" <<<"$lib_depends" ||
    fail "libvantrel0.1 does not depend on our build of omniORB (libomniorb4-2 (>= ...+vantrelN)): $lib_depends"
fi
grep -qE "(^|, )libvantrel0.1 \\(>= $version\\)" <<<"$(dpkg-deb -f "$programs" Depends)" ||
  fail "vantrel does not depend on libvantrel0.1 (>= $version): $(dpkg-deb -f "$programs" Depends)"
grep -qE "(^|, )libvantrel0.1 \\(= $version\\)" <<<"$(dpkg-deb -f "$dev" Depends)" ||
  fail "libvantrel-dev does not depend on exactly libvantrel0.1 (= $version)"
# debhelper's shlibs and ldconfig trigger: other packages' dependencies on ours come from them.
dpkg-deb --ctrl-tarfile "$lib" | tar -x -C "$work" ./shlibs ./triggers ||
  fail "libvantrel0.1 has no shlibs or triggers control file"
grep -q "^libvantrel_middleware 0.1 libvantrel0.1" "$work/shlibs" || fail "shlibs: $(cat "$work/shlibs")"
grep -q "ldconfig" "$work/triggers" || fail "no ldconfig trigger: $(cat "$work/triggers")"

# Which package carries what: libraries only in the run-time package, their link names, headers,
# CMake, pkg-config and IDL files only in -dev, programs and manual pages only in vantrel.
listing() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
# The listing is read whole before grep looks at it: `listing | grep -q` under pipefail fails
# whenever grep finds its line and leaves before dpkg-deb has written the rest (SIGPIPE).
expect_in() {
  local deb=$1 pattern=$2 files
  files=$(listing "$deb")
  grep -qE "$pattern" <<<"$files" || fail "$(basename "$deb") has no file matching $pattern"
}
expect_not_in() {
  local deb=$1 pattern=$2 files
  files=$(listing "$deb")
  ! grep -qE "$pattern" <<<"$files" || fail "$(basename "$deb") carries $(grep -E "$pattern" <<<"$files" | head -1)"
}
for library in rtidl middleware idl port; do
  expect_in "$lib" "^/usr/lib/[^/]+/libvantrel_$library\\.so\\.0\\.1$"
  expect_in "$dev" "^/usr/lib/[^/]+/libvantrel_$library\\.so$"
done
expect_not_in "$lib" '^/usr/(include|bin)/|\.so$'
for file in include/vantrel/middleware/component/DataFlowComponentBase.h include/vantrel/port/OdometryPorts.h \
            include/vantrel/idl/MyDataType.h include/vantrel/middleware/idl/RTObject.hh \
            share/vantrel/idl/RTObject.idl share/vantrel/idl/MyDataType.idl \
            'lib/[^/]+/cmake/Vantrel/VantrelConfig.cmake' 'lib/[^/]+/cmake/Vantrel/VantrelConfigVersion.cmake' \
            'lib/[^/]+/cmake/VantrelMiddleware/VantrelMiddlewareConfig.cmake' 'lib/[^/]+/pkgconfig/vantrel.pc'; do
  expect_in "$dev" "^/usr/$file$"
done
expect_not_in "$dev" 'ManagerConfig\.h|^/usr/bin/'
for program in vantrel mwctl odom-source odom-sink; do
  expect_in "$programs" "^/usr/bin/$program$"
done
# Every program, whichever the build adds, has its manual page.
while IFS= read -r program; do
  expect_in "$programs" "^/usr/share/man/man1/$(basename "$program")\\.1\\.gz$"
done < <(listing "$programs" | grep '^/usr/bin/.')
expect_in "$programs" "^(/usr)?/lib/systemd/system/vantrel-launch@\\.service$"
for deb in "$lib" "$dev" "$programs"; do
  expect_in "$deb" "^/usr/share/doc/[^/]+/copyright$"
  expect_in "$deb" "^/usr/share/doc/[^/]+/changelog\\.gz$"
done

# The three unpacked together run: the programs find our libraries through the library path only
# (an installed system has them on the loader's own path).
root=$work/root
for deb in "$lib" "$dev" "$programs"; do dpkg -x "$deb" "$root"; done
"$(dirname "$0")"/sdk_headers_test.sh "$headers_page" "$root/usr/include/vantrel" ||
  fail "libvantrel-dev's headers are not the set that $headers_page lists"
libdir=$(dirname "$(find "$root/usr/lib" -name 'libvantrel_middleware.so.0.1' | head -1)")
out=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/vantrel" --version) || fail "vantrel --version failed"
[[ $out == *"$version"* ]] || fail "vantrel --version printed '$out'"
! grep -qE 'R(UN)?PATH' <<<"$(readelf -d "$root/usr/bin/vantrel")" || fail "vantrel carries a run path"
libraries=$(LD_LIBRARY_PATH=$libdir ldd "$root/usr/bin/vantrel")
grep -q "libvantrel_middleware.so.0.1 => $libdir/" <<<"$libraries" ||
  fail "vantrel does not load our middleware library from the unpacked root: $libraries"
vantrel_page=$(zcat "$root/usr/share/man/man1/vantrel.1.gz")
grep -qF -- '\-\-config' <<<"$vantrel_page" || fail "vantrel's manual page lacks its options"
# Each configuration key of --help is an entry of its own in the page, not run into one paragraph.
keys=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/vantrel" --help | sed -n '/^Keys and defaults:/,$p' |
  awk 'NR > 1 && $1 ~ /^[a-z]+\./ {print $1}')
[ "$(wc -l <<<"$keys")" -ge 20 ] || fail "vantrel --help lists only $(wc -l <<<"$keys") configuration keys"
entries=$(awk 'previous == ".TP" {print} {previous = $0}' <<<"$vantrel_page" | sed 's/\\//g')
for key in $keys; do
  grep -qxF -- "$key" <<<"$entries" || fail "vantrel's manual page has no entry of its own for $key"
done
# mwctl's page gives each subcommand its options and an example, not only the list of names.
mwctl_page=$(zcat "$root/usr/share/man/man1/mwctl.1.gz")
commands=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/mwctl" --help | sed -n '/^Subcommands:$/,/^$/p' |
  awk 'NR > 1 && NF > 0 {print $1}')
[ "$(wc -l <<<"$commands")" -ge 20 ] || fail "mwctl --help lists only $(wc -l <<<"$commands") subcommands"
for command in $commands; do
  body=$(awk -v head=".SS \"mwctl $command\"" '$0 == head {on = 1; next} /^\.SS / {on = 0} on' <<<"$mwctl_page")
  [ -n "$body" ] || fail "mwctl's manual page has no section for mwctl $command"
  grep -q -- '-h,' <<<"$body" || fail "mwctl's manual page gives no options for mwctl $command"
  grep -q "^Example" <<<"$body" || fail "mwctl's manual page gives no example for mwctl $command"
done
# The service unit as systemd reads it: the unpacked programs beside this machine's own units (the
# targets it names), so that its commands are checked too.
unit_check="the systemd unit was not checked: no systemd-analyze here"
if command -v systemd-analyze >/dev/null 2>&1; then
  units=$work/units
  mkdir -p "$units/lib/systemd/system" "$units/usr"
  cp -a /lib/systemd/system/. "$units/lib/systemd/system/"
  cp "$(find "$root" -path '*/systemd/system/vantrel-launch@.service')" "$units/lib/systemd/system/"
  cp -a "$root/usr/bin" "$units/usr/"
  said=$(systemd-analyze verify --man=no --root="$units" vantrel-launch@robot1.service 2>&1) ||
    fail "systemd-analyze verify refused vantrel-launch@.service: $said"
  [ -z "$said" ] || fail "systemd-analyze verify warned about vantrel-launch@.service: $said"
  unit_check="vantrel-launch@.service verified"
fi
echo "package_test: $unit_check"
echo "package_test: $(basename "$lib") $(basename "$dev") $(basename "$programs") checked; $out"
