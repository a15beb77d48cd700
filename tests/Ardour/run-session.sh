#!/usr/bin/env bash
# The plug-in in a real DAW, headless: Ardour 7's Lua session tool with its dummy audio backend
# (see session.lua), once with the LV2 and once with the VST3. A simulated pedal whose settings
# add 100 samples of converter latency is named in the plug-in's settings; the saved project
# names it too. Ardour's settings, plug-in cache and the plug-in's settings live in a scratch
# home folder: the real user's are never touched.
#   run-session.sh <folder holding Thornvale.lv2> <folder holding Thornvale.vst3>
set -euo pipefail

if ! command -v ardour7-lua > /dev/null; then
    echo "ardour7-lua is not installed: skipped"
    exit 77
fi

here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/thornvale-ardour-XXXXXX)"
trap 'rm -rf "$work"' EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
       XDG_DATA_HOME="$work/home/.local/share" LV2_PATH="$1" VST3_PATH="$2" THORNVALE_PEDAL=TVL-A5D0
settings="$HOME/.config/Audio/Presets/Marrowfield/Thornvale"
mkdir -p "$settings"
cat > "$settings/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="simulatedPedals" val="$THORNVALE_PEDAL"/>
  <VALUE name="checkForUpdates" val="0"/>
</PROPERTIES>
XML
printf '<?xml version="1.0" encoding="UTF-8"?>\n<DEVICE extraLatency="100"/>\n' > "$settings/$THORNVALE_PEDAL-settings.xml"

# Ardour finds a VST3 only in its plug-in cache, which its own scanner fills (as Ardour does
# before it lists VST3 plug-ins).
scanner=""
for dir in /usr/lib/ardour7 /usr/lib/*/ardour7; do
    [ -x "$dir/ardour-vst3-scanner" ] && { scanner="$dir/ardour-vst3-scanner"; break; }
done

status=0
expect() {
    if grep -qE "$2" <<< "$3"; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi
}

for format in LV2 VST3; do
    export THORNVALE_FORMAT=$format THORNVALE_SESSION="$work/session-$format"

    if [ "$format" = VST3 ]; then
        if [ -z "$scanner" ]; then echo "FAILED: Ardour's VST3 scanner is missing"; status=1; continue; fi
        LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 60 "$scanner" -q -f "$2/Thornvale.vst3" 2>&1 | tee -a "$work/log"
    fi

    run() { THORNVALE_STEP="$1" timeout 120 ardour7-lua "$here/session.lua" 2>&1 | tee -a "$work/log"; }
    created="$(run create)"
    played="$(run play)"

    expect "$format: the session is made with the plug-in on a track" '^created$' "$created"
    # Blocks of 512 with the default buffering: 1536 + 1024 + 71, and the pedal's 100.
    expect "$format: the restored project takes its pedal: the pedal's latency reaches Ardour" '^latency 2731$' "$played"
    expect "$format: Ardour runs blocks of 512" '^block 512$' "$played"
    expect "$format: audio runs through the plug-in" '^peak -([0-9]|[1-3][0-9])\.[0-9] dBFS$' "$played"
    expect "$format: the project saved again still names the pedal" "^saved device $THORNVALE_PEDAL$" "$played"
done

if grep -q "JUCE Assertion" "$work/log"; then echo "FAILED: a JUCE assertion inside Ardour"; status=1; fi
[ "$status" -eq 0 ] || { echo "--- Ardour's output"; cat "$work/log"; }
exit "$status"
