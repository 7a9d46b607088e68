#!/bin/bash
# What a reviewer does with nimbra-sql: a script with a fixture, live and
# canned results, a plan and errors (compared with a golden file; exit 1), the
# standard-input form, a bad directive and a row that does not convert (exit 2
# naming the line), an unreadable script (exit 2) and --help.
set -u
tool=$1
data=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

timeout 60 "$tool" --help | grep -q "usage: nimbra-sql" || fail "--help"
out=$(cd "$dir" && timeout 60 "$tool" --stable --echo db "$data/walkthrough.sql")
status=$?
[[ $status == 1 ]] || fail "a failed statement must exit with 1, not $status"
if [[ ${NIMBRA_UPDATE_GOLDENS:-0} == 1 ]]; then
  printf '%s\n' "$out" > "$data/walkthrough.out"
fi
diff <(printf '%s\n' "$out") "$data/walkthrough.out" || fail "output differs from walkthrough.out"

out=$(cd "$dir" && printf '.table t (a INTEGER)\n.rows t\n1\n.end\nSELECT 7 / 2 FROM t;\n' | timeout 60 "$tool" Memory)
[[ $? == 0 ]] || fail "the standard-input script failed: $out"
[[ $out == *"Expression FLOAT"* && $out == *"3.5"* && $out == *"(1 rows, canned)"* ]] || fail "stdin output: $out"

msg=$(cd "$dir" && printf '.table t (a INTEGER)\n.bogus\n' | timeout 60 "$tool" Memory 2>&1 >/dev/null)
[[ $? == 2 ]] || fail "a bad directive must exit with 2"
[[ $msg == *"line 2"* ]] || fail "the bad directive's message names no line: $msg"
msg=$(cd "$dir" && printf '.table t (a INTEGER)\n.rows t\n1\nabc\n.end\n' | timeout 60 "$tool" Memory 2>&1 >/dev/null)
[[ $? == 2 ]] || fail "a row that does not convert must exit with 2"
[[ $msg == *"line 4"* ]] || fail "the unconverted row's message names no line: $msg"
msg=$(timeout 60 "$tool" Memory "$dir/missing.sql" 2>&1 >/dev/null)
[[ $? == 2 ]] || fail "an unreadable script must exit with 2"
[[ $msg == *"missing.sql"* ]] || fail "the unreadable script's message names no file: $msg"
timeout 60 "$tool" --nope >/dev/null 2>&1
[[ $? == 2 ]] || fail "an unknown option must exit with 2"
echo "walkthrough passed"
