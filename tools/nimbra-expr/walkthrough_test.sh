#!/bin/bash
# What a reviewer does with nimbra-expr: a filter over a small CSV with both
# evaluations (compared with a golden file), an expression error (exit 1)
# and a row that does not convert (exit 2).
set -u
tool=$1
data=$2

fail() {
  echo "FAIL: $*"
  exit 1
}

out=$(timeout 30 "$tool" --cols "Name VARCHAR(20), Qty INTEGER" --rows "$data/rows.csv" --header \
        --prepare "Name LIKE 'ab%' AND Qty > 2") || fail "walkthrough failed"
if [[ ${NIMBRA_UPDATE_GOLDENS:-0} == 1 ]]; then
  printf '%s\n' "$out" > "$data/walkthrough.txt"
fi
diff <(printf '%s\n' "$out") "$data/walkthrough.txt" || fail "output differs from walkthrough.txt"

timeout 30 "$tool" --cols "Qty INTEGER" "Qty >" >/dev/null 2>&1; code=$?
[[ $code == 1 ]] || fail "an expression error must exit with 1, not $code"

msg=$(timeout 30 "$tool" --cols "Name VARCHAR(20), Qty INTEGER" --row "a,1" --row "b,x" "Qty > 1" 2>&1 >/dev/null)
code=$?
[[ $code == 2 ]] || fail "a bad row must exit with 2, not $code"
[[ $msg == *"row 2, column Qty"* ]] || fail "bad row message: $msg"

msg=$(timeout 30 "$tool" --cols "Qty NOTATYPE" "Qty > 1" 2>&1 >/dev/null)
[[ $? == 2 ]] || fail "a bad column type must exit with 2"
[[ $msg == *"column Qty"* ]] || fail "bad type message: $msg"
timeout 30 "$tool" --bogus "1 = 1" >/dev/null 2>&1
[[ $? == 2 ]] || fail "an unknown option must exit with 2"
echo "walkthrough passed"
