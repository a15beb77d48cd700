#!/usr/bin/env bash
# The plug-in in a real DAW, headless: Ardour 7 (dummy audio backend), once with the LV2 and once
# with the VST3. session.lua records a guitar take (bursts.lua) onto a track, puts the plug-in on
# it and saves the project; then it names the simulated pedal in the saved project, loads it and
# records a real-time pass of the track's output onto a second track. ardour7-export then exports
# the project as a user's batch export would (it loads it and exports at once, freewheeling), and
# compare.lua holds the export against the take and the real-time pass. The plug-in's own log
# ("Thornvale.log" in its settings folder) says whether its stream restarted.
#
# The pedal's settings give it the extra latency calibration finds for a simulated pedal (its
# converters take 40 samples beyond a device block; calibration stores 32 less), so the latency
# the plug-in reports is the round trip it makes. Ardour's settings, plug-in cache and the
# plug-in's settings live in a scratch home folder: the real user's are never touched.
#   run-session.sh <folder holding Thornvale.lv2> <folder holding Thornvale.vst3>
set -euo pipefail

if ! command -v ardour7-lua > /dev/null || ! command -v ardour7-export > /dev/null; then
    echo "Ardour 7 (ardour7-lua, ardour7-export) is not installed: skipped"
    exit 77
fi

here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/thornvale-ardour-XXXXXX)"
trap 'rm -rf "$work"' EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
       XDG_DATA_HOME="$work/home/.local/share" LV2_PATH="$1" VST3_PATH="$2" THORNVALE_PEDAL=TVL-A5D0
settings="$HOME/.config/Audio/Presets/Marrowfield/Thornvale"
export THORNVALE_LOG="$settings/Thornvale.log"
mkdir -p "$settings"
cat > "$settings/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="simulatedPedals" val="$THORNVALE_PEDAL"/>
  <VALUE name="checkForUpdates" val="0"/>
</PROPERTIES>
XML
printf '<?xml version="1.0" encoding="UTF-8"?>\n<DEVICE extraLatency="8"/>\n' > "$settings/$THORNVALE_PEDAL-settings.xml"

# Ardour finds Lua scripts in its user folder: the guitar take's generator.
mkdir -p "$HOME/.config/ardour7/scripts"
cp "$here/bursts.lua" "$HOME/.config/ardour7/scripts/thornvale-test-bursts.lua"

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

logSize() { stat -c %s "$THORNVALE_LOG" 2> /dev/null || echo 0; }
logSince() { tail -c +"$(($1 + 1))" "$THORNVALE_LOG" 2> /dev/null || true; }
count() { grep -c -- "$1" <<< "$2" || true; }

for format in LV2 VST3; do
    export THORNVALE_FORMAT=$format THORNVALE_SESSION="$work/session-$format"
    session="$THORNVALE_SESSION"

    if [ "$format" = VST3 ]; then
        if [ -z "$scanner" ]; then echo "FAILED: Ardour's VST3 scanner is missing"; status=1; continue; fi
        LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 60 "$scanner" -q -f "$2/Thornvale.vst3" 2>&1 | tee -a "$work/log"
    fi

    run() { THORNVALE_STEP="$1" timeout 120 ardour7-lua "$here/session.lua" 2>&1 | tee -a "$work/log"; }
    start=$SECONDS
    created="$(run create)"
    createTime=$((SECONDS - start))
    logAtPlay=$(logSize)
    start=$SECONDS
    played="$(run play)"
    playTime=$((SECONDS - start))
    playLog="$(logSince "$logAtPlay")"

    expect "$format: the session is made with the plug-in on a track and the guitar take" '^created$' "$created"
    # Blocks of 512 with the default buffering: 1536 + 1024 + 71, and the pedal's 8.
    expect "$format: the restored project takes its pedal: the pedal's latency reaches Ardour" '^latency 2639$' "$played"
    expect "$format: Ardour runs blocks of 512" '^block 512$' "$played"
    expect "$format: audio runs through the plug-in" '^peak -([0-9]|[1-3][0-9])\.[0-9] dBFS$' "$played"
    expect "$format: the project saved again still names the pedal" "^saved device $THORNVALE_PEDAL$" "$played"
    # In real time the stream starts again when it learns the dummy backend's clock offset. That
    # backend sleeps between cycles, so its rate wanders with the machine's load, from pass to pass
    # by up to a percent (session.lua prints it): the stream then restarts again. Counted and
    # shown, not held against the plug-in; passes it restarted in are taken again (session.lua).
    echo "$format: real time: $(count "starts again" "$playLog") clock offset restart(s)," \
         "$(count "restarted because" "$playLog") report(s) of other restarts"
    grep -E "^(waited|pass [0-9]|passes:)" <<< "$played" | sed "s/^/$format: /" || true

    # The export, as "ardour7-export <session folder> <name>" does it for a user: 32-bit float,
    # the session's range from the master bus. ardour7-export 7.3 sometimes dies as its export
    # ends (glibc finds its heap corrupt freeing a PortExportChannel, or a segmentation fault),
    # with or without any plug-in: an export that died is run again, up to five times.
    exported="$work/export-$format.wav"
    exportStart=$SECONDS
    for attempt in 1 2 3 4 5; do
        logAtExport=$(logSize)
        start=$SECONDS
        rc=0
        timeout 60 ardour7-export -b float -o "$exported" "$session" thornvale > "$work/export.out" 2>&1 || rc=$?
        exportTime=$((SECONDS - start))
        tr '\r' '\n' < "$work/export.out" | grep -v '^\* Exporting Audio' >> "$work/log" || true
        grep -q '^\* Done\.' "$work/export.out" && break
        echo "$format: ardour7-export attempt $attempt ended with $rc before it was done:" \
             "$(tr '\r' '\n' < "$work/export.out" | grep -m1 -iE 'free|corrupt|invalid|error' || true)"
        [ "$rc" -eq 124 ] && break   # a hang is no crash of Ardour's: not run again
    done
    exportLog="$(logSince "$logAtExport")"
    grep -q '^\* Done\.' "$work/export.out" && echo "ok: $format: ardour7-export exports the project" \
        || { echo "FAILED: $format: ardour7-export exports the project"; status=1; }
    [ "$(count "restarted because" "$exportLog")" -eq 0 ] && echo "ok: $format: the stream did not restart for the export" \
        || { echo "FAILED: $format: the stream restarted for the export:"; grep "restarted because" <<< "$exportLog"; status=1; }
    # What the export holds is for compare.lua to judge. The plug-in's own word on dry blocks is
    # shown: Ardour renders a second of silence before the range, whose first blocks may come
    # before the plug-in's stream streams.
    grep "dry signal" <<< "$exportLog" | sed "s/^/$format: the plug-in logged for the export: /" || true
    [ "$(count "clocks differ by" "$exportLog")" -le 1 ] && echo "ok: $format: export run: at most one clock offset restart" \
        || { echo "FAILED: $format: export run: more than one clock offset restart"; status=1; }

    # The take and the real-time pass that counts, by the names Ardour gave their files.
    sourceFile() { find "$session/interchange" -name "$1" -print -quit; }
    read -r _ _ takeL takeR <<< "$(grep '^take files ' <<< "$played" || true)"
    read -r _ _ passL passR <<< "$(grep '^pass files ' <<< "$played" || true)"
    start=$SECONDS
    compared="$(timeout 120 ardour7-lua "$here/compare.lua" "$format" "$(sourceFile "${takeL:-none}")" "$(sourceFile "${takeR:-none}")" \
                "$exported" "$(sourceFile "${passL:-none}")" "$(sourceFile "${passR:-none}")" \
                "$(grep -q '^pass clean$' <<< "$played" && echo clean || echo disturbed)" 2>&1 | tee -a "$work/log" \
                | grep -E "^(ok|FAILED|$format):")" || true
    echo "$compared"
    grep -q "^FAILED" <<< "$compared" && status=1
    grep -q "^ok" <<< "$compared" || { echo "FAILED: $format: no comparison"; status=1; }
    echo "$format: seconds: create $createTime, play $playTime, export $exportTime" \
         "($((start - exportStart)) with the attempts that died), compare $((SECONDS - start))"
    echo "--- $format: the plug-in's log for play and export"
    echo "$playLog"
    echo "(export)"
    echo "$exportLog"
done

if grep -q "JUCE Assertion" "$work/log"; then echo "FAILED: a JUCE assertion inside Ardour"; status=1; fi
[ "$status" -eq 0 ] || { echo "--- Ardour's output"; cat "$work/log"; }
exit "$status"
