#!/bin/bash
# nimbra-maint on an empty database: a backup of no tables, its information,
# the inspector's view of it, a restore, a missing table, a damaged backup
# and the usage errors, each with its exit status; then the fixture table
# optimised.
set -u
tool=$1
inspect=$2
work=$3
fixture=$4
rm -rf "$work" && mkdir -p "$work/db" && cd "$work" || exit 1

fail() {
  echo "FAIL: $*"
  exit 1
}

# run STATUS WANTED ARGS...: the tool's exit status and a part of its output.
run() {
  local status=$1 want=$2
  shift 2
  local out
  out=$(timeout 60 "$tool" "$@" 2>&1)
  local got=$?
  [ "$got" -eq "$status" ] || fail "nimbra-maint $* exited $got, wanted $status: $out"
  [[ $out == *"$want"* ]] || fail "nimbra-maint $* printed '$out', wanted '$want'"
}

run 0 "Usage:" --help
run 1 "unknown command" frobnicate
run 1 "backup needs" backup db
run 1 "not a compression level" backup db x.nbk --compress zehn
run 0 "Backup file $work/leer.nbk created" backup db "$work/leer.nbk" --description Wochensicherung
run 0 "description Wochensicherung" backup-info "$work/leer.nbk"
out=$(timeout 60 "$inspect" backup "$work/leer.nbk") || fail "nimbra-inspect backup: $out"
[[ $out == *"tables 0"* ]] || fail "nimbra-inspect backup printed '$out'"
run 0 "Restore of database" restore db "$work/leer.nbk"
run 2 "Error during backup of database" backup db "$work/fehlt.nbk" Fehlt
[ -e "$work/fehlt.nbk" ] && fail "a failed backup left its file"
head -c 20 "$work/leer.nbk" > "$work/kaputt.nbk"
run 2 "" backup-info "$work/kaputt.nbk"
run 2 "Error during restore of database" restore db "$work/kaputt.nbk" Moebel

# unhex FIXTURE.hex FILE: a hex fixture (testkit/fixture_hex.h) back to bytes.
unhex() {
  local first rest off bytes b
  : >"$2"
  while read -r first rest; do
    case $first in
      '#'*) ;;
      size) truncate -s "$rest" "$2" ;;
      *:)
        off=$((16#${first%:}))
        bytes=""
        for b in $rest; do bytes+="\\x$b"; done
        printf "$bytes" | dd of="$2" bs=1 seek="$off" conv=notrunc status=none
        ;;
    esac
  done <"$1"
}
for ext in dat idx blb; do unhex "$fixture/Moebel.$ext.hex" "$work/db/Moebel.$ext"; done
old=$(md5sum <"$work/db/Moebel.dat")
run 1 "optimize needs" optimize db
run 1 "--index needs a value" optimize db Moebel --index
run 2 "10022" optimize db Moebel --index Fehlt
[ "$(md5sum <"$work/db/Moebel.dat")" = "$old" ] || fail "a refused optimise changed the table"
run 0 "Table Moebel optimized" optimize db Moebel
[ "$(md5sum <"$work/db/Moebel.dbk")" = "$old" ] || fail "the backup is not the old data file"
rm -f "$work"/db/Moebel.?bk
run 0 "progress 100" optimize db Moebel --no-backups
ls "$work"/db/Moebel.?bk >/dev/null 2>&1 && fail "--no-backups left backup files"
echo "PASS"
