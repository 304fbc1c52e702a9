#!/usr/bin/env bash
# Runs every libFuzzer program of a fuzz build for a bounded time each (make fuzz):
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
# Each starts from its committed seed corpus (fuzz/corpus/<name>, never written to) and a working
# corpus in BUILD_DIR/corpus/<name> that it grows; what it finds lands in BUILD_DIR/findings/<name>/.
# Prints the executions, coverage and findings of each, and fails when any target found something.
# A finding is mended by committing a minimal input (libFuzzer's -minimize_crash) as
# fuzz/regressions/<name>/<what> with the fix: the ordinary tests replay it from then on.
set -uo pipefail

build=$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]}" && pwd)
seconds=${2:-60}
shift $(($# > 1 ? 2 : 1))
here=$(cd "$(dirname "$0")" && pwd)

targets=("$@")
if ((${#targets[@]} == 0)); then
  for bin in "$build"/bin/fuzz_*; do
    targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
failed=0
for name in "${targets[@]}"; do
  bin="$build/bin/fuzz_$name"
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  log="$build/fuzz-$name.log"
  mkdir -p "$work" "$findings"
  seeds=()
  for d in "$here/corpus/$name" "$here/regressions/$name"; do
    [[ -d "$d" ]] && seeds+=("$d")
  done
  echo "== $name: ${seconds}s"
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  corp=$(find "$work" -type f | wc -l)
  found=$(find "$findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  line=$(printf '%-18s execs %-9s cov %-6s ft %-6s corpus %-5s findings %s' "$name" "${execs:-?}" "${cov:-?}" \
    "${ft:-?}" "$corp" "$found")
  echo "$line"
  if ((found > 0 || rc != 0)); then
    failed=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5
    echo "   log: $log; inputs: $findings"
  fi
  summary+=("$line")
done

echo
echo "fuzz summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
exit $failed
