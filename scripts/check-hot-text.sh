#!/usr/bin/env bash
# Fails when cmake/hot-text.ld has decayed: fewer than 90% of the functions it names are still
# functions of the release zil (renamed, removed or inlined code leaves names the linker ignores
# silently, and the everyday code scatters over the binary again). Refresh the list with
# scripts/hot-code.sh.
# Usage: scripts/check-hot-text.sh [RELEASE_BUILD_DIR]   (default build/release)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build/release}/bin/zil
list=$src/cmake/hot-text.ld
if [[ ! -x $bin ]]; then
  echo "check-hot-text: no release zil at $bin" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
grep -o '\*(\.text\.[^ )]*)' "$list" | sed 's/^\*(\.text\.//; s/)$//' | grep -v '^startup' | sort -u >"$tmp/listed"
nm --defined-only "$bin" | awk '{print $3}' | sort -u >"$tmp/defined"
total=$(wc -l <"$tmp/listed")
found=$(comm -12 "$tmp/listed" "$tmp/defined" | wc -l)
if ((total == 0 || found * 10 < total * 9)); then
  echo "cmake/hot-text.ld: only $found of its $total functions are in $bin; run scripts/hot-code.sh" >&2
  exit 1
fi
echo "cmake/hot-text.ld: $found of its $total functions are in the release zil"
