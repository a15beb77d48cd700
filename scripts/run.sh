#!/usr/bin/env bash
# The main job: builds the plug-in in all formats as it ships (a Release build in build-release/,
# without the tests), installs the VST3 and LV2 into the user's plug-in folders, loads both
# installed copies the way a host does, then renders audio through the plug-in and the simulated
# pedal in real time (thornvale-render.wav) and offline, as an export (thornvale-render-offline.wav).
# The build is scripts/package.sh's: it builds the Release build, makes the packages from it (the
# .deb and the .tar.gz) and checks them; this script adds the render job to that build. At the
# end it says how to install the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh
cmake --build build-release --target thornvale_render
echo

artefacts=build-release/Thornvale_artefacts/Release
vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
mkdir -p "$vst3_dir" "$lv2_dir"

bin_dir="$HOME/.local/bin"
mkdir -p "$bin_dir"

rm -rf "$vst3_dir/Thornvale.vst3" "$lv2_dir/Thornvale.lv2"
cp -R "$artefacts/VST3/Thornvale.vst3" "$vst3_dir/"
cp -R "$artefacts/LV2/Thornvale.lv2" "$lv2_dir/"
install -m 755 build-release/tools/thornvale_pedal "$bin_dir/thornvale_pedal"

echo "Installed:"
echo "  VST3        $vst3_dir/Thornvale.vst3"
echo "  LV2         $lv2_dir/Thornvale.lv2"
echo "  Standalone  $PWD/$artefacts/Standalone/Thornvale (not installed; run it from there)"
echo "  Pedal tool  $bin_dir/thornvale_pedal (thornvale_pedal --help)"
echo

echo "Pedals connected (thornvale_pedal list):"
"$bin_dir/thornvale_pedal" list
echo

./build-release/tools/thornvale_host_check --vst3 "$vst3_dir/Thornvale.vst3" --lv2 "$lv2_dir/Thornvale.lv2"
echo

# The main job: audio through the plug-in and the (simulated, where no pedal is connected)
# pedal, in real time and offline. Any arguments go to it: [input.wav [output.wav]] [--preset NAME]
# [--ppm N] [--seconds S] [--offline | --realtime]; see ./build-release/tools/thornvale_render --help.
./build-release/tools/thornvale_render "$@"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
echo
echo "To install Thornvale for every user of this machine instead (VST3, LV2, the Standalone app"
echo "in the menu, thornvale_pedal, manual pages), from the package built above:"
echo "  sudo apt install ./build-release/thornvale_${version}_amd64.deb"
