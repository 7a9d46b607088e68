#!/bin/bash
# One script of the SQL corpus: nimbra-sql --stable --echo in a fresh folder,
# its output and exit status compared with NAME.out (NIMBRA_UPDATE_GOLDENS=1
# rewrites it, so a change shows as a diff).
set -u
tool=$1
script=$2
expected=${script%.sql}.out
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$(cd "$dir" && timeout 120 "$tool" --stable --echo db "$script" 2>&1; echo "(exit $?)")
if [[ ${NIMBRA_UPDATE_GOLDENS:-0} == 1 ]]; then
  printf '%s\n' "$out" > "$expected"
fi
diff <(printf '%s\n' "$out") "$expected" || { echo "FAIL: $script differs from $expected"; exit 1; }
