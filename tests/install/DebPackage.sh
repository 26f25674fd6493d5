#!/usr/bin/env bash
# `cpack -G DEB` in the build folder makes a Debian package of the kit: its control data
# names the package and its run-time dependencies, it holds the libraries, programs,
# headers, man pages and package files under /usr, apt could install it, and examples/
# builds against the tree it unpacks to and runs (RunExamples.sh). The package is unpacked
# into the work folder, not installed on the machine.
#
#   DebPackage.sh BUILD_DIR WORK EXAMPLES_SOURCE RUN_EXAMPLES CMAKE GENERATOR CXX
set -euo pipefail
build=$1 work=$2 examples=$3 run_examples=$4 cmake=$5 generator=$6 cxx=$7
cpack=$(dirname "$cmake")/cpack

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
package=$(ls "$work"/*.deb)

fail() { echo "FAILED: $*" >&2; exit 1; }
info=$(dpkg-deb --info "$package")
grep -q '^ Package: libzephrin$' <<<"$info" || fail "package name: $info"
grep -q '^ Depends: .*libnats' <<<"$info" || fail "no run-time dependencies: $info"
contents=$(dpkg-deb --contents "$package" | awk '{print $6}')
for file in usr/bin/yxsend usr/bin/repoqvd usr/bin/repohttpd usr/bin/kovsecd usr/bin/svchost \
            usr/share/man/man1/yxsend.1 usr/include/zephrin/transport/MOperationImpl.h \
            usr/include/zephrin50/KovUtil/zephrin_release.h; do
  grep -q "^\./$file\$" <<<"$contents" || fail "the package lacks /$file"
done
for library in libzephrin54.so.54 libzephrin50.so.50 libkovqv.so.1 libkovdlx64.so libkovqvsd.so libkovqvtx.so; do
  grep -q "^\./usr/lib.*/$library\$" <<<"$contents" || fail "the package lacks $library"
done

# The package installs here: apt finds each of its dependencies (a simulation, which
# changes nothing on the machine).
if command -v apt-get >/dev/null; then
  simulated=$(apt-get -s install --no-install-recommends "$package" 2>&1) ||
    fail "apt-get cannot install the package: $simulated"
  grep -qE '^Inst libzephrin |libzephrin is already the newest version' <<<"$simulated" ||
    fail "apt-get would not install the package: $simulated"
fi

dpkg-deb -x "$package" "$work/root"
bash "$run_examples" "$work/root/usr" "$examples" "$work/examples" "$cmake" "$generator" "$cxx"
