#!/bin/bash
# What a reviewer does with nimbra-locales: list the locales, sort names in
# phone-book and in plain German order, ask for a locale that is unknown,
# and --help.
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
# --help and -h print the usage and exit 0, and name every option of the
# table the tool parses from (read from its source, so that an option added
# without a line of help fails here).
for flag in --help -h; do
  help=$(timeout 30 "$tool" $flag) || fail "$flag must exit with 0"
  [[ $help == "usage: nimbra-locales"* ]] || fail "$flag: no usage line"
done
options=$(grep -oE '\{"--[a-z-]+"' "$(dirname "${BASH_SOURCE[0]}")/main.cpp" | tr -d '{"')
[[ -n $options ]] || fail "no option table found in main.cpp"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$help" || fail "--help does not name $option"
done
echo "nimbra-locales walk-through passed"
