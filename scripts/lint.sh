#!/usr/bin/env bash
# The style and lint gates (CI runs both through scripts/test.sh):
#   format  every C and C++ file of Source/, tools/, tests/ and bench/ is as .clang-format writes it
#           (clang-format-14); the differences are printed as a diff
#   tidy    clang-tidy-14 with the checks of .clang-tidy over the files changed since BASE, with the
#           compile commands of the build folder $THORNVALE_LINT_BUILD (build/ when unset; it must
#           be configured first); a changed header is checked through its own .cpp, or through the
#           first source that includes it
#   scripts/lint.sh [format] [tidy]            (both when none is named)
# BASE is $THORNVALE_LINT_BASE when set, else the commit where HEAD left origin/main when HEAD is
# ahead of it, else HEAD's parent (the last commit's files). The whole clang-tidy run over every
# source is the build's clang-tidy target (cmake --build build --target clang-tidy).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(format tidy)

sources() {
  git ls-files -- 'Source/*.cpp' 'Source/*.h' 'tools/*.cpp' 'tools/*.h' \
    'tests/*.cpp' 'tests/*.h' 'tests/*.c' 'bench/*.cpp' 'bench/*.h'
}

lint_base() {
  if [ -n "${THORNVALE_LINT_BASE:-}" ]; then
    echo "$THORNVALE_LINT_BASE"
  elif git rev-parse -q --verify origin/main >/dev/null &&
       [ "$(git rev-parse HEAD)" != "$(git rev-parse origin/main)" ] &&
       git merge-base --is-ancestor origin/main HEAD; then
    git rev-parse origin/main
  elif git rev-parse -q --verify HEAD~1 >/dev/null; then
    git rev-parse HEAD~1
  fi
}

check_format() {
  local unformatted=()
  while IFS= read -r file; do
    if ! clang-format-14 --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
      unformatted+=("$file")
    fi
  done < <(sources)
  if [ ${#unformatted[@]} -gt 0 ]; then
    echo "Not formatted as .clang-format writes it (clang-format-14 -i FILE mends it):" >&2
    for file in "${unformatted[@]}"; do
      diff -u "$file" <(clang-format-14 --style=file "$file") --label "$file" --label "$file (formatted)" >&2 || true
    done
    return 1
  fi
  echo "format: $(sources | wc -l) files as .clang-format writes them"
}

check_tidy() {
  local base
  base=$(lint_base)
  if [ -z "$base" ]; then
    echo "tidy: no earlier commit to compare with"
    return 0
  fi
  local build=${THORNVALE_LINT_BUILD:-build}
  [ -f "$build/compile_commands.json" ] || { echo "tidy: $build/ is not configured (scripts/build.sh first)" >&2; return 1; }

  local units=()
  local file stem unit
  while IFS= read -r file; do
    [ -f "$file" ] || continue
    case "$file" in
      *.cpp) unit=$file ;;
      *.h)
        stem=${file%.h}
        if [ -f "$stem.cpp" ]; then
          unit=$stem.cpp
        else
          unit=$(git grep -l -F "/$(basename "$file")\"" -- 'Source/*.cpp' 'tools/*.cpp' 'tests/*.cpp' 'bench/*.cpp' | head -n 1 || true)
          if [ -z "$unit" ]; then
            unit=$(git grep -l -F "\"$(basename "$file")\"" -- 'Source/*.cpp' 'tools/*.cpp' 'tests/*.cpp' 'bench/*.cpp' | head -n 1 || true)
          fi
        fi ;;
      *) continue ;;
    esac
    if [ -n "$unit" ] && grep -q -F "\"file\": \"$PWD/$unit\"" "$build/compile_commands.json"; then
      units+=("$PWD/$unit")
    fi
  done < <(git diff --name-only --diff-filter=d "$base" HEAD -- Source tools tests bench)

  if [ ${#units[@]} -eq 0 ]; then
    echo "tidy: no C++ source changed since $(git rev-parse --short "$base")"
    return 0
  fi
  mapfile -t units < <(printf '%s\n' "${units[@]}" | sort -u)
  echo "tidy: ${#units[@]} sources changed since $(git rev-parse --short "$base")"
  # Our sources include the generated BinaryData.h.
  cmake --build "$build" --target thornvale_resources >/dev/null
  local regex
  regex=$(printf '%s\n' "${units[@]}" | sed -e 's/[][\.*^$+?(){}|]/\\&/g' -e 's/.*/^&$/' | paste -sd '|')
  nice -n 10 run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$build" -j "$(nproc)" -quiet "$regex"
}

for job in "${jobs[@]}"; do
  case "$job" in
    format) check_format ;;
    tidy) check_tidy ;;
    *)
      echo "unknown job: $job (format or tidy)" >&2
      exit 2
      ;;
  esac
done
