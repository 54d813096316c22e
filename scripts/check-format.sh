#!/usr/bin/env bash
# Checks that every tracked C++ source and header is formatted as
# scripts/format.sh would write it. Names each file that differs and exits
# non-zero when there is one; changes nothing.
# usage: scripts/check-format.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/format-files.sh"
cd "$top"
formatter=$(clang_format)
differing=0
while IFS= read -r -d '' file; do
  if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
    echo "check-format: $file is not formatted (run scripts/format.sh)" >&2
    differing=$((differing + 1))
  fi
done < <(format_files)
if [ "$differing" -gt 0 ]; then
  echo "check-format: $differing file(s) differ from .clang-format" >&2
  exit 1
fi
