#!/bin/bash
# What a reviewer does with nimbra-locales: list the locales, sort names in
# phone-book and in plain German order, and ask for a locale that is unknown.
set -u
tool=$1

fail() {
  echo "FAIL: $*"
  exit 1
}

list=$(timeout 30 "$tool") || fail "listing failed"
[[ $(head -n 1 <<<"$list") == "0x00000  ANSI  ANSI Standard" ]] || fail "first line: $(head -n 1 <<<"$list")"
grep -q "^0x00407  DEU   German (Germany)$" <<<"$list" || fail "no German (Germany)"
grep -q "^0x10407  DEP   German (German Phone Book)$" <<<"$list" || fail "no phone book"

phone=$(timeout 30 "$tool" --sort 0x10407 Mueller Müller Muller Mahler | tr '\n' ' ')
[[ $phone == "Mahler Mueller Müller Muller " ]] || fail "phone book order: $phone"
# Accents do not count, so equal words keep their order: in phone-book order
# Müller equals Mueller, in plain German order it equals Muller.
phone=$(timeout 30 "$tool" --sort 0x10407 Muller Müller Mueller Mahler | tr '\n' ' ')
[[ $phone == "Mahler Müller Mueller Muller " ]] || fail "phone book order: $phone"
plain=$(timeout 30 "$tool" --sort 1031 Muller Müller Mueller Mahler | tr '\n' ' ')
[[ $plain == "Mahler Mueller Muller Müller " ]] || fail "German order: $plain"
ansi=$(timeout 30 "$tool" --sort 0 b a B Ä | tr '\n' ' ')
[[ $ansi == "B a b Ä " ]] || fail "byte order: $ansi"

timeout 30 "$tool" --sort 0x12345 a b >/dev/null 2>&1
[[ $? == 2 ]] || fail "an unknown locale must exit with 2"
timeout 30 "$tool" --bogus >/dev/null 2>&1
[[ $? == 2 ]] || fail "bad usage must exit with 2"
echo "nimbra-locales walk-through passed"
