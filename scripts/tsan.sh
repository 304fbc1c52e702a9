#!/usr/bin/env bash
# Runs the tests of the listing pipeline under ThreadSanitizer (make tsan): the next page fetched on
# a background thread while the last one is decoded, on every forge kind, through the adapters, the
# spool and the list sinks, end to end with the built zil against the sandbox forge.
#   scripts/tsan.sh --targets   the ninja targets to build first
#   scripts/tsan.sh BUILD_DIR   runs the tests; fails on a failed test or on any report
set -uo pipefail

# test binary and gtest filter
suites=(
  "zil_util_test Background.*"
  "zil_output_test *"
  "zil_adapter_github_test *"
  "zil_adapter_gitlab_test *"
  "zil_adapter_gitea_test *"
  "zil_adapter_bitbucket_test *"
  "zil_e2e_forge_test ForgeE2E.*:Commands.*:Paging.*:Targeting.*:Scripting.*"
  "zil_e2e_gitlab_test *"
  "zil_e2e_gitea_test *"
  "zil_e2e_bitbucket_test *"
)

if [[ "${1:-}" == "--targets" ]]; then
  # zil and the backends it loads, the sandbox forge, the test programs
  echo zil zil-net zil-archive zil-keyring zil-crypto zil-profile fakeforge
  for s in "${suites[@]}"; do echo "${s%% *}"; done
  exit 0
fi

build=$(cd "${1:?usage: scripts/tsan.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Every process the tests start (zil, the sandbox forge) inherits these: reports go to files, one
# per process, so that none is lost in a test's captured output.
export TSAN_OPTIONS="suppressions=$src/tests/tsan.supp log_path=$reports/tsan second_deadlock_stack=1 history_size=4"
export ZIL_BIN_DIR="$build/bin"

failed=0
for s in "${suites[@]}"; do
  bin=${s%% *}
  filter=${s#* }
  echo "== $bin --gtest_filter=$filter"
  if ! "$build/bin/$bin" --gtest_filter="$filter" --gtest_brief=1; then
    echo "tsan: $bin failed"
    failed=1
  fi
done

shopt -s nullglob
found=("$reports"/tsan.*)
if ((${#found[@]} > 0)); then
  echo "tsan: ${#found[@]} process(es) reported:"
  for f in "${found[@]}"; do
    echo "---- $f"
    cat "$f"
  done
  failed=1
else
  echo "tsan: no reports"
fi
exit $failed
