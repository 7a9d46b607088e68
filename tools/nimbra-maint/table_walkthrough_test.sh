#!/bin/bash
# nimbra-maint's table commands on the fixture table: verify of the sound
# table, of a copy with a damaged record, its repair and the verify after
# it, and the usage errors; then the upgrade of a version-3 table, plain and
# encrypted (with and without its password). The standard output of every step (dates and
# times masked) and its exit status are compared with
# table_walkthrough.golden beside this script; progress goes to standard
# error: its lines are checked to be there, not pinned.
set -u
tool=$1
fixture=$2
work=$3
golden=$(cd "$(dirname "$0")" && pwd)/table_walkthrough.golden
rm -rf "$work" && mkdir -p "$work/db" && cd "$work" || exit 1
"$fixture" "$work/db" || { echo "FAIL: the fixture"; exit 1; }

# step ARGS...: the command, its standard output and its other messages
# (dates masked), its exit status.
step() {
  echo "\$ nimbra-maint $*"
  timeout 60 "$tool" "$@" 2>"$work/err.txt" | mask
  local status=${PIPESTATUS[0]}
  grep -v "^progress " "$work/err.txt" | sed 's/^/stderr: /' | mask
  cat "$work/err.txt" >> "$work/stderr.txt"
  echo "exit $status"
}
mask() { sed -E 's#[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}#DD.MM.YYYY hh:nn:ss#'; }

{
  step verify db Moebel
  # Record 1's name: "Tisch" becomes "Xisch" (hash and index no longer match).
  printf 'X' | dd of="$work/db/Moebel.dat" bs=1 seek=$((2816 + 26)) conv=notrunc status=none
  step verify db Moebel
  step repair db Moebel
  step verify db Moebel
  step repair db Moebel --force-index-rebuild
  step verify db Fehlt
  step verify db
  step verify db Moebel --recover-deleted
  # A version-3 table, upgraded, verified, and left alone the second time.
  "$fixture" "$work/db" --old || { echo "FAIL: the old fixture"; exit 1; }
  step upgrade db Lager
  step verify db Lager
  echo "kept: $(cd "$work/db" && ls Lager.dup Lager.iup Lager.bup | tr '\n' ' ')"
  step upgrade db Lager
  step upgrade db Fehlt
  step upgrade db
  # An encrypted version-3 table: refused without its password.
  "$fixture" "$work/db" --old-encrypted || { echo "FAIL: the encrypted old fixture"; exit 1; }
  step upgrade db Tresor
  step upgrade db Tresor --password geheim
  step verify db Tresor
  step verify db Tresor --password geheim
  step upgrade db Tresor --password
} > "$work/output.txt"
grep -q "^progress Verifying record, index, and BLOB data 100$" "$work/stderr.txt" ||
  { echo "FAIL: no progress on standard error"; exit 1; }
grep -q "^progress Upgrading records for Lager 100$" "$work/stderr.txt" ||
  { echo "FAIL: no upgrade progress on standard error"; exit 1; }
if ! diff -u "$golden" "$work/output.txt"; then
  echo "FAIL: the output differs from $golden"
  exit 1
fi
echo "PASS"
