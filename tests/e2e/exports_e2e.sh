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
printf '%s\n%s\nquit\n' "$work/alice.epf" "$(cat "$work/user.password")" >"$work/input"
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

# Functions the program defines in its dynamic symbol table, by their C++
# names. Left out: the linker's own entries, and inline functions of the
# libraries the program uses that the program exports only because those
# libraries bind to them: the standard library's and Qt's classes', and any
# that one of the libraries defines too.
for library in $(ldd "$velgrade" | awk '$3 ~ /^\// { print $3 }'); do
  nm -D --defined-only "$library" 2>/dev/null | awk '{ print $NF }'
done | sort -u >"$work/library-symbols"
nm -D --defined-only "$velgrade" | awk '$2 ~ /^[TtWw]$/ && $3 != "_init" && $3 != "_fini" { print $3 }' | sort -u \
  | comm -23 - "$work/library-symbols" | c++filt | grep -v -E '^([a-z_ ]+ )?(std|__gnu_cxx|Q[A-Za-z0-9]*)::' \
  | sort >"$work/functions"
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
