#!/usr/bin/env bash
# Rewrites every tracked C++ source and header in place with clang-format and
# the style in .clang-format at the top of the tree.
# usage: scripts/format.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/format-files.sh"
cd "$top"
formatter=$(clang_format)
format_files | xargs -0 -r -n 50 "$formatter" -i --style=file
