#!/usr/bin/env bash
# Static analysis with clang-tidy and the checks in .clang-tidy; every finding
# is an error. Needs a configured and built tree (its compile_commands.json
# and the files the build generates); by default the sanitizer build.
#   scripts/tidy.sh [BUILD_DIR]                 every tracked source file
#   scripts/tidy.sh --changed BASE [BUILD_DIR]  only the sources changed since
#       commit BASE, and the sources beside headers changed since then
# Prints the findings and exits non-zero when there is one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
base=""
if [ "${1:-}" = --changed ]; then
  base=${2:?usage: $0 [--changed BASE] [BUILD_DIR]}
  shift 2
fi
build=$(cd "${1:-$top/build/sanitize}" && pwd)
[ -f "$build/compile_commands.json" ] || { echo "tidy: no compile_commands.json in $build" >&2; exit 2; }
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "tidy: clang-tidy is not installed (apt-get install clang-tidy)" >&2
  exit 2
}
cd "$top"

# The tracked sources to analyse, one a line, as paths from the top.
candidates() {
  if [ -z "$base" ]; then
    git ls-files -- '*.cpp'
    return
  fi
  git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' | while read -r changed; do
    source=$changed
    [ "${changed%.h}" != "$changed" ] && source=${changed%.h}.cpp
    [ -f "$source" ] && echo "$source"
  done | sort -u
}

# Only sources the build compiles have the flags clang-tidy needs.
compiled=$(python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1])): print(entry["file"])' "$build/compile_commands.json" | sort -u)
files=()
while read -r file; do
  grep -qxF "$top/$file" <<<"$compiled" && files+=("$file")
done < <(candidates)
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: nothing to analyse"
  exit 0
fi
echo "tidy: analysing ${#files[@]} file(s)" >&2
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$build" --quiet --warnings-as-errors='*' || {
  echo "tidy: findings above (checks: .clang-tidy)" >&2
  exit 1
}
