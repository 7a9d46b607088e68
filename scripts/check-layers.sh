#!/usr/bin/env bash
# Checks that the engine's libraries include only headers of their own layer
# or of the layers below it. The layers, lowest first; each may include the
# platform (platform/) and every engine layer left of it:
#
#   util storage wire core expr cursor filter transfer sql server components
#
# Library sources are the .h and .cpp files of engine/<layer>/ and its
# subfolders, without tests and their fixtures (*_test.cpp, *_test_*.h,
# *_testing.h), fuzz targets (*_fuzz.cpp, fuzz/) and test kits (testkit/).
# A library source never includes testkit/.
#
#   scripts/check-layers.sh [--root DIR]   check the tree at DIR (default: this
#                                         repository); exit 1 on a violation
#   scripts/check-layers.sh --self-test    check the check on small trees
#   scripts/check-layers.sh --help
set -euo pipefail

layers=(util storage wire core expr cursor filter transfer sql server components)

usage() {
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
}

# The position of each layer in the order.
declare -A rank_of
for i in "${!layers[@]}"; do rank_of[${layers[$i]}]=$i; done

# Prints one line per include of a higher layer (or of a test kit) in the
# library sources under ROOT; the status is 1 when there is any.
check_tree() {
  local root=$1 found=0 layer rank file line target target_rank
  for layer in "${layers[@]}"; do
    [[ -d $root/engine/$layer ]] || continue
    rank=${rank_of[$layer]}
    while IFS= read -r line; do
      file=${line%%:*}
      target=${line#*\"}
      target=${target%%\"*}
      if [[ $target == testkit/* ]]; then
        echo "${file#"$root"/}: includes the test kit ($target)"
        found=1
        continue
      fi
      [[ $target == engine/*/* ]] || continue
      target=${target#engine/}
      target_rank=${rank_of[${target%%/*}]:-}
      if [[ -n $target_rank && $target_rank -gt $rank ]]; then
        echo "${file#"$root"/}: layer $layer includes engine/$target of the higher layer ${target%%/*}"
        found=1
      fi
    done < <(find "$root/engine/$layer" \( -name testkit -o -name fuzz -o -name testdata \) -prune -o \
                  -type f \( -name '*.h' -o -name '*.cpp' \) \
                  ! -name '*_test.cpp' ! -name '*_test_*.h' ! -name '*_testing.h' ! -name '*_fuzz.cpp' -print0 |
             xargs -0 -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(engine|testkit)/' || true)
  done
  return $found
}

# Each case: a file, the line it holds, and whether the tree must pass.
self_test() {
  local cases=(
    "engine/storage/block_cache.cpp|#include \"engine/core/data_table.h\"|fail"
    "engine/storage/data_file.h|  #  include \"engine/cursor/data_cursor.h\"|fail"
    "engine/wire/wire_format.cpp|#include \"engine/core/engine_error.h\"|fail"
    "engine/core/data_directory.cpp|#include \"engine/cursor/data_cursor.h\"|fail"
    "engine/util/sync.cpp|#include \"engine/storage/md5.h\"|fail"
    "engine/cursor/data_cursor.cpp|#include \"testkit/temp_dir.h\"|fail"
    "engine/cursor/data_cursor.cpp|#include \"engine/storage/page.h\"|pass"
    "engine/core/data_table.cpp|#include \"engine/wire/wire_format.h\"|pass"
    "engine/storage/md5.cpp|#include \"platform/rtl/exceptions.h\"|pass"
    "engine/storage/md5.cpp|// #include \"engine/core/data_table.h\"|pass"
    "engine/storage/md5_test.cpp|#include \"engine/core/data_engine.h\"|pass"
    "engine/storage/testkit/fake_table.h|#include \"engine/core/data_table.h\"|pass"
    "engine/storage/md5_fuzz.cpp|#include \"engine/cursor/data_cursor.h\"|pass"
    "engine/sql/parse_test_fixture.h|#include \"testkit/temp_dir.h\"|pass"
  )
  local entry path text want tree status failures=0
  for entry in "${cases[@]}"; do
    IFS='|' read -r path text want <<<"$entry"
    tree=$(mktemp -d)
    mkdir -p "$tree/$(dirname "$path")"
    printf '%s\n' "$text" >"$tree/$path"
    status=pass
    check_tree "$tree" >/dev/null || status=fail
    rm -rf "$tree"
    if [[ $status != "$want" ]]; then
      echo "self-test: $path with '$text' should $want the check, but it did $status it"
      failures=1
    fi
  done
  [[ $failures == 0 ]] && echo "self-test: ${#cases[@]} cases as expected"
  return $failures
}

root=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  --help | -h) usage; exit 0 ;;
  --self-test) self_test; exit $? ;;
  --root) root=$2 ;;
  "") ;;
  *) usage >&2; exit 2 ;;
esac

violations=$(check_tree "$root" || true)
if [[ -z $violations ]]; then
  echo "layers: every engine library includes only its own and lower layers"
else
  echo "$violations"
  exit 1
fi
