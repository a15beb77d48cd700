#!/usr/bin/env bash
# thornvale_pedal against simulated pedals, as a user runs it: each step is one run of the tool
# in a scratch home, checked by its exit code and what it printed.
#   pedal-tool.sh <thornvale_pedal> <thornvale_make_firmware>
set -uo pipefail
tool="$1"
make_firmware="$2"
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT
cd "$HOME"
backups="$HOME/.config/Audio/Presets/Marrowfield/Thornvale/Backups"
failures=0

# expect <exit code> <regex> <arguments...>
expect() {
    local code="$1" pattern="$2"; shift 2
    local output status
    output="$("$tool" "$@" 2>&1)"; status=$?
    if [[ $status -ne $code ]] || ! grep -Ezq -- "$pattern" <<<"$output"; then
        echo "FAILED: thornvale_pedal $* (exit $status, expected $code and /$pattern/)"
        echo "$output" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok: thornvale_pedal $*"
    fi
}

expect 0 "TVL-0A0B  pedal       firmware 1.2.3" --simulated TVL-5EED,TVL-0A0B list
expect 0 "No pedal is connected" list
expect 1 'no pedal "TVL-9999" is connected \(connected: TVL-5EED\)' --simulated TVL-5EED backup TVL-9999

# Backups: into the plug-in's folder, or one of the user's; never one over another.
expect 0 "The ten presets of TVL-5EED are in $backups/TVL-5EED 20" --simulated TVL-5EED backup tvl-5eed
expect 0 "are in $HOME/mine/TVL-5EED 20" --simulated TVL-5EED backup TVL-5EED mine
expect 0 "are in $HOME/mine/TVL-5EED 20" --simulated TVL-5EED backup TVL-5EED mine
[[ $(ls "$HOME/mine" | wc -l) -eq 2 && $(ls "$HOME/mine/"* | grep -c '\.mfp$') -eq 20 ]] \
    || { echo "FAILED: two backups of ten presets each in mine/"; ls -laR "$HOME/mine"; failures=$((failures + 1)); }

# Restore: the pedal keeps what it is sent; a backup with a preset missing is refused.
first="$(ls -d "$HOME/mine/"* | head -1)"
sed -i 's/"vol": [0-9]*/"vol": 7/' "$first/03 Briar.mfp"
expect 0 "Presets backed up in $backups/TVL-5EED 20.*are restored from" --simulated TVL-5EED restore TVL-5EED "$first"
rm "$first/05 Hawthorn.mfp"
expect 1 "no readable preset for slot 4" --simulated TVL-5EED restore TVL-5EED "$first"
# A slot that is no regular file (endless, or a pipe nobody writes) is refused, never read.
ln -s /dev/zero "$first/05 Hawthorn.mfp"
expect 1 "no readable preset for slot 4" --simulated TVL-5EED restore TVL-5EED "$first"
rm "$first/05 Hawthorn.mfp" && mkfifo "$first/05 Hawthorn.mfp"
expect 1 "no readable preset for slot 4" --simulated TVL-5EED restore TVL-5EED "$first"
rm "$first/05 Hawthorn.mfp"

# Firmware: a short file of version 1.3.0, a file that is no firmware, a missing one.
"$make_firmware" --version 1.3.0 --code-size 2000 --blocks 40 --syx new.syx >/dev/null
expect 0 "Presets backed up in $backups.*Update complete.*TVL-5EED runs firmware 1.3.0" --simulated TVL-5EED firmware TVL-5EED new.syx
printf 'TVLI\xf0\x01\xf7' > bad.syx
expect 1 "Failed to load update file" --simulated TVL-5EED firmware TVL-5EED bad.syx
expect 1 "there is no firmware file" --simulated TVL-5EED firmware TVL-5EED missing.syx
expect 1 "no pedal is in bootloader mode" --simulated TVL-5EED firmware bootloader

# A backup that cannot be written stops the update before the pedal is touched.
rm -rf "$backups" && echo "in the way" > "$backups"
expect 1 "could not be backed up" --simulated TVL-5EED firmware TVL-5EED new.syx

# The update check against a server of our own on the loopback (python3's, when there is one).
expect 1 "no answer from the update server http://127.0.0.1:9" --simulated TVL-5EED --server http://127.0.0.1:9 check-updates TVL-5EED
if command -v python3 >/dev/null; then
    mkdir -p site/assets/TVL
    echo '{"pluginVersion": "1.0.70", "firmwareVersion": "1.4.0", "firmwareURL": "http://127.0.0.1/fw.zip"}' > site/assets/TVL/latest.json
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    python3 -m http.server "$port" --bind 127.0.0.1 --directory site >/dev/null 2>&1 &
    server=$!
    for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
    expect 0 "Up to date: plug-in 1.0.70" --server "http://127.0.0.1:$port" check-updates
    expect 0 "Firmware 1.4.0 is available for TVL-5EED: http://127.0.0.1/fw.zip" --simulated TVL-5EED --server "http://127.0.0.1:$port" check-updates TVL-5EED
    # The server's strings reach the terminal without their control characters.
    echo '{"pluginVersion": "1.0.70", "firmwareVersion": "1.4.0", "firmwareURL": "\u001b]0;owned\u0007http://127.0.0.1/fw.zip"}' > site/assets/TVL/latest.json
    expect 0 "Firmware 1.4.0 is available for TVL-5EED: .]0;owned.http://127.0.0.1/fw.zip" --simulated TVL-5EED --server "http://127.0.0.1:$port" check-updates TVL-5EED
    if "$tool" --simulated TVL-5EED --server "http://127.0.0.1:$port" check-updates TVL-5EED 2>&1 | grep -q $'\x1b'; then
        echo "FAILED: an escape character from the server reached the terminal"; failures=$((failures + 1))
    else
        echo "ok: no escape character from the server reached the terminal"
    fi
    kill $server
fi

[[ $failures -eq 0 ]] && echo "All steps passed." || { echo "$failures steps failed."; exit 1; }
