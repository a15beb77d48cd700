#!/usr/bin/env bash
# Fetches the Fira Sans fonts the editor embeds and writes them to Resources/Fonts/.
#
# Source: the npm package @expo-google-fonts/fira-sans (Google Fonts' build of Fira Sans),
# pinned below. Every file is checked against the SHA-256 recorded here, so a re-run either
# reproduces the committed files byte for byte or stops. The licence text, OFL.txt, is the
# package's own LICENSE_FONT (the SIL Open Font License 1.1 with Fira Sans's copyright line),
# the text that ships with these fonts.
#
#   bash scripts/fetch-fonts.sh
#
# Needs npm (installed with apt-get when missing) and network access to the npm registry.
set -euo pipefail
cd "$(dirname "$0")/.."

package="@expo-google-fonts/fira-sans"
version="0.4.1"
destination="Resources/Fonts"

# Resource file name, file inside the package, SHA-256.
files=(
  "FiraSansThin.ttf             100Thin/FiraSans_100Thin.ttf                           fda95aee4cd9227548c50ea2c9f99818a79c416b27ca0d93c5964ee7c5ce6e4b"
  "FiraSansThinItalic.ttf       100Thin_Italic/FiraSans_100Thin_Italic.ttf             7b7bb007c1ef9f2a92207aea40c936b11560ddcf22964e06e8869f0bcce7bf71"
  "FiraSansExtraLight.ttf       200ExtraLight/FiraSans_200ExtraLight.ttf               45cf4021a4f88e2de3730201fd79924865ba35b614117f6e7595c6462e89dc98"
  "FiraSansExtraLightItalic.ttf 200ExtraLight_Italic/FiraSans_200ExtraLight_Italic.ttf f6627b728da9578a214e7231af47e8f07dd719e6b0c028a6b3a59aabda1947ae"
  "FiraSansLight.ttf            300Light/FiraSans_300Light.ttf                         dee1bfa0f91724574792dcb4ddde4695e44e87071abfa27cc29cae2cba2c0523"
  "FiraSansLightItalic.ttf      300Light_Italic/FiraSans_300Light_Italic.ttf           d748e3faaefa3fc2e6ab038cd3c95a3b4078f809ac9f65f4cd6735e4dfcdb0ec"
  "FiraSansRegular.ttf          400Regular/FiraSans_400Regular.ttf                     3dabf3d48bf4599f95cffd92f99ea426a014d5311f52a5eb5ec3af265e97cd97"
  "FiraSansItalic.ttf           400Regular_Italic/FiraSans_400Regular_Italic.ttf       e48b22ba7f2eab682501ba01b3ddfdbf65dadfafa74d9b2efe1879eb949b5c69"
  "FiraSansMedium.ttf           500Medium/FiraSans_500Medium.ttf                       7c2d4961dd4a2dbe3ec9c6a2fc60d7ee21f44dfa7c5c71256b28d15e8af89535"
  "FiraSansMediumItalic.ttf     500Medium_Italic/FiraSans_500Medium_Italic.ttf         86dd792ef43bd075b636b44c48e74c4411a233b4892828679cc610d8fc793361"
  "FiraSansSemiBold.ttf         600SemiBold/FiraSans_600SemiBold.ttf                   1352f54dafec54419303fd4e55bc4d2aad4379f5105122f78034ddb48499e1d1"
  "FiraSansSemiBoldItalic.ttf   600SemiBold_Italic/FiraSans_600SemiBold_Italic.ttf     4378c7f069226189a08800df1ebf61b5c031be8ae0c026e79879db9d8dee26c9"
  "FiraSansBold.ttf             700Bold/FiraSans_700Bold.ttf                           74b477a3e2b7c745e6dac8c01764c8fd82e53763b47ef1eccd24dce36d2ff71f"
  "FiraSansBoldItalic.ttf       700Bold_Italic/FiraSans_700Bold_Italic.ttf             8049b15ea03da7982db1152a9927911c47e0a92dc5ed434fa329b143a99b6adb"
  "FiraSansExtraBold.ttf        800ExtraBold/FiraSans_800ExtraBold.ttf                 456e526644a774e55b54609583231927fcc58547ca9401680b721ae882448817"
  "FiraSansExtraBoldItalic.ttf  800ExtraBold_Italic/FiraSans_800ExtraBold_Italic.ttf   a66c2413d6d117bd2fbed9da5d4c44d6a828b98d407a0db189eb15ded181efe3"
  "FiraSansBlack.ttf            900Black/FiraSans_900Black.ttf                         5af971188c869685cc1f1d9d20d41db4efe4340d423daf1a00d2799c8cd63210"
  "FiraSansBlackItalic.ttf      900Black_Italic/FiraSans_900Black_Italic.ttf           004573812797bd3c42bd9a41cff408fdb7d2d46db70b94419a0419a089eb3602"
  "OFL.txt                      LICENSE_FONT                                           8f24842e9174beda18a556c2ae7d54f5dc444340c19a3a9ef77e23bca366adbd"
)

if ! command -v npm >/dev/null; then
  echo "fetch-fonts: installing npm"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# npm pack checks the tarball against the registry's integrity record.
tarball=$(cd "$work" && npm pack --silent "$package@$version" | tail -n 1)
tar -xzf "$work/$tarball" -C "$work"

# Check everything before writing anything.
for entry in "${files[@]}"; do
  read -r name source sha <<<"$entry"
  actual=$(sha256sum "$work/package/$source" | cut -d' ' -f1)
  if [ "$actual" != "$sha" ]; then
    echo "fetch-fonts: $source in $package@$version has SHA-256 $actual, expected $sha" >&2
    exit 1
  fi
done

mkdir -p "$destination"
for entry in "${files[@]}"; do
  read -r name source sha <<<"$entry"
  cp "$work/package/$source" "$destination/$name"
done

echo "fetch-fonts: ${#files[@]} files from $package@$version in $destination/"
