#!/bin/bash
# What a reviewer does with nimbra-expr: a filter over a small CSV with both
# evaluations (compared with a golden file), an expression error (exit 1)
# and a row that does not convert (exit 2), --help.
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
# --help and -h print the usage and exit 0, and name every option of the
# table the tool parses from (read from its source, so that an option added
# without a line of help fails here).
for flag in --help -h; do
  help=$(timeout 30 "$tool" $flag) || fail "$flag must exit with 0"
  [[ $help == "usage: nimbra-expr"* ]] || fail "$flag: no usage line"
done
options=$(grep -oE '\{"--[a-z-]+"' "$(dirname "${BASH_SOURCE[0]}")/main.cpp" | tr -d '{"')
[[ -n $options ]] || fail "no option table found in main.cpp"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$help" || fail "--help does not name $option"
done
echo "walkthrough passed"
