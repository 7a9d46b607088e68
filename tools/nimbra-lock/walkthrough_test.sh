#!/bin/bash
# The two-terminal session of `nimbra-lock --help`, played by two processes:
# a holder keeps a shared open, a lock and a marker; a second process is
# refused the range, an exclusive open, the other marker and a delete until
# the holder presses Enter or is killed with kill -9. Every wait is bounded.
set -u
tool=$1
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
touch demo.dat
holder=0

fail() {
  echo "FAIL: $*"
  [ "$holder" -gt 0 ] && kill -9 "$holder" 2>/dev/null
  exit 1
}

# expect WANTED ARGS...: runs the tool (stdin at end of file, so it releases
# at once) and checks that its output contains WANTED.
expect() {
  local want=$1
  shift
  local out
  out=$(timeout 20 "$tool" "$@" </dev/null 2>&1)
  [[ $out == *"$want"* ]] || fail "nimbra-lock $* printed '$out', wanted '$want'"
}

start_holder() {
  rm -f hold holder.out && mkfifo hold
  "$tool" demo.dat --lock 4294967294:1 --marker 1 <hold >holder.out 2>&1 &
  holder=$!
  exec 3>hold  # the holder reads its Enter from here
  for _ in $(seq 400); do
    grep -q "holding" holder.out && return
    sleep 0.05
  done
  fail "the holder did not start: $(cat holder.out)"
}

wait_gone() {
  for _ in $(seq 400); do
    kill -0 "$holder" 2>/dev/null || { wait "$holder" 2>/dev/null; holder=0; return; }
    sleep 0.05
  done
  fail "the holder did not end"
}

refused_while_held() {
  expect "lock 4294967294+1: refused: EAGAIN (engine error 11047)" demo.dat --lock 4294967294:1
  expect "open exclusive: refused: engine error 11013 (EBUSY)" demo.dat --exclusive
  expect "marker 2: refused: engine error 11013 (EBUSY)" demo.dat --marker 2
  expect "delete: refused: engine error 11013 (EBUSY)" demo.dat --delete
  expect "rename: refused: engine error 11013 (EBUSY)" demo.dat --rename other.dat
}

allowed_afterwards() {
  expect "locked 4294967294+1" demo.dat --exclusive --lock 4294967294:1 --marker 2
  expect "renamed to other.dat" demo.dat --rename other.dat
  expect "deleted" other.dat --delete
  touch demo.dat
}

start_holder
refused_while_held
echo >&3
exec 3>&-
wait_gone
grep -q "released" holder.out || fail "the holder did not release: $(cat holder.out)"
allowed_afterwards

start_holder
refused_while_held
kill -9 "$holder"
exec 3>&-
wait_gone
allowed_afterwards


out=$("$tool" --help)
[[ $out == *"terminal 2"* ]] || fail "--help has no walk-through"
"$tool" demo.dat --lock 5 </dev/null >/dev/null 2>&1
[ $? -eq 2 ] || fail "a bad --lock is not a usage error"
echo "walk-through passed"
