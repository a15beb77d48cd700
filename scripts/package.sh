#!/usr/bin/env bash
# Builds the packages a musician installs and checks them (docs/packaging.md):
#   build-release/thornvale_<version>_amd64.deb             sudo apt install ./build-release/thornvale_<version>_amd64.deb
#   build-release/thornvale-<version>-linux-x86_64.tar.gz   its install.sh installs into your own folders
# The Release build is scripts/run.sh's own (build-release/), so the two share their work. Then:
#   - lintian reports nothing that is not overridden (packaging/lintian-overrides, with reasons);
#   - desktop-file-validate and appstreamcli validate --no-net pass on the packaged files;
#   - the manual pages render without a warning from man;
#   - the .deb holds exactly the files in packaging/expected-files.txt, and the archive the same;
#   - the .deb unpacked into a scratch folder loads as a host loads it (thornvale_host_check),
#     Ardour's VST3 scanner indexes its VST3, Ardour 7 runs the session test
#     (tests/Ardour/run-session.sh) on both formats from there, and lv2info reads its LV2 data.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release \
  -DTHORNVALE_BUILD_TESTS=OFF -DTHORNVALE_BUILD_BENCH=OFF -DTHORNVALE_SANITIZE= \
  -- Thornvale_All thornvale_host_check thornvale_pedal thornvale_package_files
built=$SECONDS

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
deb="thornvale_${version}_amd64.deb"
tgz="thornvale-${version}-linux-x86_64.tar.gz"

rm -f "build-release/$deb" "build-release/$tgz"
(cd build-release && cpack >cpack.log 2>&1) || { cat build-release/cpack.log; exit 1; }
packed=$SECONDS
deb="build-release/$deb"
tgz="build-release/$tgz"

failures=0
check() {   # check NAME COMMAND...: runs the check, says how it went
  local name=$1; shift
  if "$@"; then echo "package check: $name: ok"; else echo "package check: $name: FAILED"; failures=$((failures + 1)); fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

lintian_clean() {
  # Overridden tags are not shown; anything shown fails the check (--fail-on error,warning does
  # not fail on info and pedantic tags, which are shown for reading).
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1 | grep -v "^running with root privileges"
  [ "${PIPESTATUS[0]}" -eq 0 ]
}
check "lintian" lintian_clean

check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/audio.marrowfield.thornvale.desktop"
check "appstreamcli validate" appstreamcli validate --no-net --pedantic \
  "$root/usr/share/metainfo/audio.marrowfield.thornvale.metainfo.xml"

manual_pages() {
  local page warnings
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then echo "$page: $warnings"; return 1; fi
  done
}
check "manual pages" manual_pages

file_list() {
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sort >"$scratch/files.txt"
  diff -u packaging/expected-files.txt "$scratch/files.txt"
}
check "file list (packaging/expected-files.txt)" file_list

archive_list() {
  # The archive: the same files below its own folder (usr/ dropped), plus install.sh and uninstall.sh.
  local top="thornvale-${version}-linux-x86_64"
  { sed -e 's|^\./usr/|./|' -e '/^\.\/usr\/$/d' -e '/^\.\/$/d' packaging/expected-files.txt
    echo ./install.sh; echo ./uninstall.sh; } | sed 's|/$||' | sort >"$scratch/expected-archive.txt"
  tar -tzf "$tgz" | sed -e "s|^$top/|./|" -e "s|^$top\$|.|" -e 's|/$||' | grep -vx '\.' | sort >"$scratch/archive.txt"
  diff -u "$scratch/expected-archive.txt" "$scratch/archive.txt"
}
check "archive's file list" archive_list

check "host check on the unpacked .deb" ./build-release/tools/thornvale_host_check \
  --vst3 "$root/usr/lib/vst3/Thornvale.vst3" --lv2 "$root/usr/lib/lv2/Thornvale.lv2"

ardour_vst3_scan() {
  # Ardour's own VST3 scanner indexes the unpacked bundle (its cache goes to the scratch folder).
  local scanner=/usr/lib/ardour7/ardour-vst3-scanner
  if [ ! -x "$scanner" ]; then echo "no $scanner: skipped"; return 0; fi
  # Its output is read whole first: grep -q leaving early would end the scanner by SIGPIPE, which
  # pipefail counts as a failure.
  local output
  output=$(HOME="$scratch/home" XDG_CACHE_HOME="$scratch/home/.cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
    timeout 60 "$scanner" -f "$root/usr/lib/vst3/Thornvale.vst3" 2>&1) || { echo "$output"; return 1; }
  grep -q "Found Plugin: Thornvale" <<<"$output" || { echo "$output"; return 1; }
}
check "Ardour's VST3 scanner on the unpacked .deb" ardour_vst3_scan

ardour_session() {
  # Ardour 7 itself (headless, dummy backend) finds both formats in the unpacked package through
  # LV2_PATH and VST3_PATH, records through them and exports: the session test on the package,
  # run once more after a failure as CTest runs it (the dummy backend keeps time by sleeping).
  local code=0
  bash tests/Ardour/run-twice-if-failed.sh bash tests/Ardour/run-session.sh "$root/usr/lib/lv2" "$root/usr/lib/vst3" \
    >"$scratch/ardour.log" 2>&1 || code=$?
  if [ "$code" -eq 77 ]; then echo "Ardour 7 is not installed: skipped"; return 0; fi
  [ "$code" -eq 0 ] || tail -40 "$scratch/ardour.log"
  return "$code"
}
check "Ardour 7 loads, plays and exports both formats from the unpacked .deb" ardour_session

lv2_data() {
  local info
  info=$(LV2_PATH="$root/usr/lib/lv2" lv2info https://marrowfield.audio/plugins/thornvale)
  grep -q "mailto:support@marrowfield.audio" <<<"$info" &&
    grep -q "https://www.marrowfield.audio/thornvale" <<<"$info" &&
    LV2_PATH="$root/usr/lib/lv2" lv2info https://marrowfield.audio/plugins/thornvale >/dev/null &&
    grep -q "doap#license> <http://usefulinc.com/doap/licenses/gpl>" "$root/usr/lib/lv2/Thornvale.lv2/dsp.ttl"
}
check "LV2 data (lv2info: maker's address, web page; licence in dsp.ttl)" lv2_data

echo
echo "Packages ($(( packed - built )) s for cpack, $(( SECONDS - start )) s in all with the build and the checks):"
ls -l "$deb" "$tgz" | awk '{ printf "  %-58s %6.1f MB\n", $9, $5 / 1048576 }'
echo "  $(grep -c . packaging/expected-files.txt) entries in the .deb (files and folders)"
if [ "$failures" -ne 0 ]; then
  echo "package: $failures check(s) failed"
  exit 1
fi
echo
echo "Install it with:  sudo apt install ./$deb"
echo "or, into your own folders:  tar -xzf $tgz && ./thornvale-${version}-linux-x86_64/install.sh"
