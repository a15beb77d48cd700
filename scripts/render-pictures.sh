#!/usr/bin/env bash
# Renders the plug-in's window to docs/images/ (the README's pictures): with no pedal, with a
# simulated pedal in audio mode that clips and a modified preset, with a question open, with the
# device options, the update dialog and the preset transfer window open, and with the settings menu
# open (this one needs a display: Xvfb is used when it is installed), and last with the pedal's
# card gone while its MIDI stays.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -- thornvale_editor_pictures
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a ./build/tools/thornvale_editor_pictures docs/images "$@"
else
  ./build/tools/thornvale_editor_pictures docs/images "$@"
fi
