#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the sanitizer tree
# (warnings are errors), analyses the changed sources with clang-tidy and runs
# every test, then builds the fuzz targets and runs each over its corpus for a
# few seconds.
# Every check runs: a test that cannot run its check here fails with the
# reason instead of skipping (VELGRADE_NO_SKIP), and a run in which CTest
# still reports a test as not run fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export VELGRADE_NO_SKIP=1
"$top/scripts/install-deps.sh" "$top/scripts/debian-packages.txt" "$top/scripts/debian-test-packages.txt"
"$top/scripts/check-format.sh"
"$top/scripts/build.sh" sanitize
# Static analysis of what the last commit changed (the whole tree takes
# about a quarter of an hour on two cores: scripts/tidy.sh without --changed).
if git -C "$top" rev-parse -q --verify HEAD~1 >/dev/null; then
  "$top/scripts/tidy.sh" --changed HEAD~1 "$top/build/sanitize"
else
  "$top/scripts/tidy.sh" "$top/build/sanitize"
fi
"$top/scripts/build.sh" fuzz
"$top/scripts/fuzz.sh" "${VELGRADE_FUZZ_SECONDS:-5}"
cd "$top/build/sanitize"
ctest --output-on-failure -j "$(nproc)" --timeout 600 2>&1 | tee ctest.log
if grep -q "tests did not run" ctest.log; then
  echo "test.sh: some tests did not run (see the list above)" >&2
  exit 1
fi
