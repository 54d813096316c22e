#!/usr/bin/env bash
# The toolkit functions velgrade exports: a probe library loaded by the
# program as its optional toolkit finds all six by name in the program and
# calls each; its report must match the expected one. The program's dynamic
# symbol table holds these six and no other function of the project.
# usage: exports_e2e.sh VELGRADE VELGRADE_ADMIN PROBE_LIBRARY EXPECTED_REPORT
set -uo pipefail
velgrade=$1
admin=$2
probe=$3
expected=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/e2e_common.sh
. "$here/e2e_common.sh"
make_organisation "$admin"

mkdir -p "$work/app"
ln -s "$(cd "$(dirname "$velgrade")/../session" && pwd)" "$work/session"
cp "$velgrade" "$(dirname "$velgrade")/libvelgres.so" "$work/app/"
cp "$probe" "$work/app/libcvapi32.so"
printf '[Velgrade]\nport=%s\n' "$(free_port)" >"$work/app/corvask.ini"
printf '%s\nuser-secret-12\nquit\n' "$work/alice.epf" >"$work/input"
VELGRADE_EXPORT_PROBE="$work/report" timeout 60 "$work/app/velgrade" -c "$work/app" --login --commands \
  <"$work/input" >"$work/client.out" 2>&1
check "velgrade signs on and ends" [ $? -eq 0 ]
check "the probe was loaded and reported" [ -s "$work/report" ]
if ! diff -u "$expected" "$work/report"; then
  failures=$((failures + 1))
  echo "FAILED: the exported functions answer as expected"
  cat "$work/client.out"
else
  passes=$((passes + 1))
  echo "ok: the exported functions answer as expected"
fi

# Functions the program defines in its dynamic symbol table (T or W), by
# their C++ names; the linker's entries and the instances of the standard
# library's templates (exported so that libstdc++ binds to them) are left out.
nm -D --defined-only -C "$velgrade" | awk '$2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' \
  | grep -v -E '^(_init|_fini)$|^([a-z_ ]+ )?(std|__gnu_cxx)::' | sort >"$work/functions"
sort >"$work/six" <<'SIX'
SK_DecodeAlgorithmName(GString&, unsigned long*, int*, unsigned long*, unsigned long*, int*)
SK_HashType2Str(int)
SK_Key::GetAlgorithmName() const
SK_Str2HashType(GString const&)
SK_User::GenerateRandom(BinData&, unsigned long)
SK_User::GetAlgorithmList(GString*, int*, unsigned long*, int*, unsigned long&, int)
SIX
if ! diff -u "$work/six" "$work/functions"; then
  failures=$((failures + 1))
  echo "FAILED: the program exports exactly the six functions"
else
  passes=$((passes + 1))
  echo "ok: the program exports exactly the six functions"
fi
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
