#!/bin/bash
# What a reviewer does with nimbra-cursor: a demo table, three filters on it
# with costs and the scan comparison (compared with a golden file; the
# times are left out), an engine error (exit 1) and a usage error (exit 2).
set -u
tool=$1
data=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

timeout 60 "$tool" --help | grep -q "usage: nimbra-cursor" || fail "--help"
timeout 60 "$tool" demo "$dir" --rows 400 --seed 7 >/dev/null || fail "demo failed"
out=$(timeout 60 "$tool" filter "$dir" Artikel --index ByCat --costs --scan --fields Id,Cat,Qty,Title \
        "Cat < 300" "Qty > 50 OR Title = 'Lampe*'" "TEXTSEARCH('vintage lamp*' IN Descr)" | grep -v '^  time ') \
  || fail "filter failed"
if [[ ${NIMBRA_UPDATE_GOLDENS:-0} == 1 ]]; then
  printf '%s\n' "$out" > "$data/walkthrough.txt"
fi
diff <(printf '%s\n' "$out") "$data/walkthrough.txt" || fail "output differs from walkthrough.txt"
[[ $out == *"scan: SAME"* ]] || fail "the scan path differs"

msg=$(timeout 60 "$tool" filter "$dir" Artikel "Nope = 1" 2>&1 >/dev/null)
[[ $? == 1 ]] || fail "an engine error must exit with 1"
[[ $msg == *"10051"* ]] || fail "engine error message: $msg"
timeout 60 "$tool" filter "$dir" >/dev/null 2>&1
[[ $? == 2 ]] || fail "a usage error must exit with 2"
# Export, then import into an empty demo table, reproduces the table; so
# does a saved stream loaded into another empty one.
mkdir "$dir/copy" "$dir/streamed"
timeout 60 "$tool" demo "$dir/copy" --rows 0 >/dev/null || fail "empty demo failed"
timeout 60 "$tool" demo "$dir/streamed" --rows 0 >/dev/null || fail "empty demo failed"
opts=(--headers --delimiter ';' --decimal , --date dd.mm.yyyy)
timeout 60 "$tool" export "$dir" Artikel "$dir/a.csv" "${opts[@]}" >/dev/null || fail "export failed"
timeout 60 "$tool" import "$dir/copy" Artikel "$dir/a.csv" "${opts[@]}" >/dev/null || fail "import failed"
timeout 60 "$tool" export "$dir/copy" Artikel "$dir/b.csv" "${opts[@]}" >/dev/null || fail "export of the copy failed"
cmp -s "$dir/a.csv" "$dir/b.csv" || fail "the imported copy differs"
timeout 60 "$tool" save-stream "$dir" Artikel "$dir/a.stream" >/dev/null || fail "save-stream failed"
timeout 60 "$tool" load-stream "$dir/streamed" Artikel "$dir/a.stream" >/dev/null || fail "load-stream failed"
timeout 60 "$tool" export "$dir/streamed" Artikel "$dir/c.csv" "${opts[@]}" >/dev/null || fail "export of the load failed"
cmp -s "$dir/a.csv" "$dir/c.csv" || fail "the loaded copy differs"
printf 'Id,Cat\r\n1,x\r\n' > "$dir/bad.csv"
msg=$(timeout 60 "$tool" import "$dir/copy" Artikel "$dir/bad.csv" --headers 2>&1 >/dev/null)
[[ $? == 1 ]] || fail "a bad import must exit with 1"
[[ $msg == *"11309"*"(line 2, column 3)"* ]] || fail "import error message: $msg"
echo "walkthrough passed"
