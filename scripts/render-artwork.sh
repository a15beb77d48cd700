#!/usr/bin/env bash
# Renders the window's artwork: every Artwork/*.svg at 1x and 2x into Resources/Images/.
#
#   bash scripts/render-artwork.sh
#
# It first installs what it needs when missing (Debian: librsvg2-bin for rsvg-convert, imagemagick
# for the chassis' JPEG, the fonts the pictures name, python3), rewrites the SVG files from
# Artwork/generate.py, renders, then checks every picture's size and prints a summary. Running it
# again gives the same bytes: rsvg-convert writes no time into its PNG files and the JPEG is written
# without dates or profiles.
#
# Names: Artwork/<Name>.svg gives <Name>.png and <Name>2x.png, except
#   Chassis_480x660.svg -> Chassis_480x660.jpg and Chassis_480x6602x.jpg (JPEG, quality 92)
#   Mini_Knob.svg       -> Mini_Knob.png and Mini_Knob_2x.png
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
art="$root/Artwork"
out="$root/Resources/Images"

# --- what it needs ---------------------------------------------------------------------------------
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for pkg in librsvg2-bin imagemagick fonts-bebas-neue fonts-dejavu-core; do
    installed "$pkg" || missing+=("$pkg")
done
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
    echo "render-artwork: installing ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# ImageMagick 6 by its own name, so no other "convert" on the PATH can stand in for it
magick=$(command -v convert-im6.q16 || true)
[ -n "$magick" ] || magick=/usr/bin/convert

# --- the SVG files --------------------------------------------------------------------------------
python3 "$art/generate.py"

# --- render ---------------------------------------------------------------------------------------
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

count=0
for svg in "$art"/*.svg; do
    name=$(basename "$svg" .svg)
    case "$name" in
        Chassis_480x660)
            for z in 1 2; do
                suffix=""; [ "$z" = 2 ] && suffix="2x"
                rsvg-convert -z "$z" "$svg" -o "$tmp/chassis.png"
                "$magick" "$tmp/chassis.png" -background "#2b1717" -alpha remove -alpha off \
                    -strip +set date:create +set date:modify -sampling-factor 4:2:0 -quality 92 \
                    "$tmp/chassis.jpg"
                cp "$tmp/chassis.jpg" "$out/${name}${suffix}.jpg"
            done ;;
        Mini_Knob)
            rsvg-convert -z 1 "$svg" -o "$out/$name.png"
            rsvg-convert -z 2 "$svg" -o "$out/${name}_2x.png" ;;
        *)
            rsvg-convert -z 1 "$svg" -o "$out/$name.png"
            rsvg-convert -z 2 "$svg" -o "$out/${name}2x.png" ;;
    esac
    count=$((count + 1))
done

# --- check and summary ----------------------------------------------------------------------------
python3 "$art/check-sizes.py" "$out"
echo "render-artwork: $count pictures from Artwork/ rendered at 1x and 2x into Resources/Images/" \
     "($(du -sh "$out" | cut -f1) in all)"
