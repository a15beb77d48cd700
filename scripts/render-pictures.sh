#!/usr/bin/env bash
# Renders the plug-in's window to docs/images/ (the README's pictures): with no pedal, with a
# simulated pedal in audio mode that clips and a modified preset, with a question open, and with
# the device options open, the update dialog open, the preset transfer window open.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -- thornvale_editor_pictures
./build/tools/thornvale_editor_pictures docs/images "$@"
