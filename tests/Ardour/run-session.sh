#!/usr/bin/env bash
# The plug-in in a real DAW, headless: Ardour 7's Lua session tool with its dummy audio backend
# (see session.lua). A simulated pedal whose settings add 100 samples of converter latency is
# named in the plug-in's settings; the saved project names it too.
#   run-session.sh <folder holding Thornvale.lv2>
set -euo pipefail

if ! command -v ardour7-lua > /dev/null; then
    echo "ardour7-lua is not installed: skipped"
    exit 77
fi

here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/thornvale-ardour-XXXXXX)"
trap 'rm -rf "$work"' EXIT

export HOME="$work/home" LV2_PATH="$1" THORNVALE_SESSION="$work/session" THORNVALE_PEDAL=TVL-A5D0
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

run() { THORNVALE_STEP="$1" timeout 120 ardour7-lua "$here/session.lua" 2>&1 | tee -a "$work/log"; }
created="$(run create)"
played="$(run play)"

status=0
expect() {
    if grep -qE "$2" <<< "$3"; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi
}
expect "the session is made with the plug-in on a track" '^created$' "$created"
# Blocks of 512 with the default buffering: 1536 + 1024 + 71, and the pedal's 100.
expect "the restored project takes its pedal: the pedal's latency reaches Ardour" '^latency 2731$' "$played"
expect "Ardour runs blocks of 512" '^block 512$' "$played"
expect "audio runs through the plug-in" '^peak -([0-9]|[1-3][0-9])\.[0-9] dBFS$' "$played"
expect "the project saved again still names the pedal" "^saved device $THORNVALE_PEDAL$" "$played"
if grep -q "JUCE Assertion" "$work/log"; then echo "FAILED: a JUCE assertion inside Ardour"; status=1; fi
[ "$status" -eq 0 ] || { echo "--- Ardour's output"; cat "$work/log"; }
exit "$status"
