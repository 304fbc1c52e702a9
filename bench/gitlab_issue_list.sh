#!/usr/bin/env bash
# `zil issue list -s all -l 5000` in a GitLab working copy (50 pages of 100 from the sandbox
# forge's GitLab kind) against curl fetching the same URLs over one connection with gzip (the
# floor), in the same run; then one page of open issues against curl's one request. The URLs are
# those zil asked for, taken from the forge's request log. Everything runs in a private network
# namespace with only loopback (bench/forge_sandbox.sh); the forge keeps its rendered pages, so
# after the warm-up runs it serves them as fast as it can.
# Usage: bench/gitlab_issue_list.sh BUILD_DIR
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}"
set -- --generate-issues 5000
source "$(dirname "$0")/gitlab_sandbox.sh"

# measure NAME COMMAND...: hyperfine medians and the lowest peak RSS of 3 runs, with ratios to the
# first command (curl).
measure() {
  local json=$tmp/$1.json
  hyperfine -N --warmup "${WARMUP:-3}" --runs "${RUNS:-10}" --export-json "$json" "${@:2}" >/dev/null
  for c in "${@:2}"; do
    best=0
    for _ in 1 2 3; do
      kb=$(/usr/bin/time -v $c 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
      if ((best == 0 || kb < best)); then best=$kb; fi
    done
    echo "$best"
  done >"$tmp/$1.rss"
  python3 - "$json" "$tmp/$1.rss" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
rss = [int(x) for x in open(sys.argv[2]).read().split()]
wall = [x["median"] for x in r]
for x, w, m in zip(r, wall, rss):
    name = x["command"].split("/bin/")[-1][:40]
    print(f'{name:42} {w*1000:8.1f}ms {m/1024:7.1f}MB  wall/curl {w/wall[0]:5.2f}  RSS/curl {m/rss[0]:5.2f}')
PY
}

zil_all="$build/bin/zil -q issue list -s all -l 5000 -o json"
glctl reset-log -d "" >/dev/null
n=$($zil_all | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
logged_urls | python3 -c '
import sys
lines = sys.stdin.read().split("\n")
out = []
for i in range(0, len(lines) - 1, 2):
    if "/api/v4/user\"" not in lines[i]:
        out += lines[i:i + 2]
print("\n".join(out))' >"$tmp/urls.curl"
echo "zil listed $n issues; curl fetches the same $(grep -c '^url' "$tmp/urls.curl") pages"

echo "== 5,000 issues, 50 pages of 100 (median of ${RUNS:-10}; floor: curl)"
measure all "curl --cacert $SSL_CERT_FILE -K $tmp/gitlab-auth.curl -K $tmp/urls.curl" \
  "$zil_all" "$build/bin/zil -q issue list -s all -l 5000 -o table"

echo "== one page of 30 open issues (median of ${RUNS:-10}; floor: curl)"
printf 'url = "https://%s/api/v4/projects/alice%%2Flooking-glass/issues?per_page=30&state=opened"\noutput = /dev/null\n' \
  "$glhost" >"$tmp/page.curl"
measure page "curl --cacert $SSL_CERT_FILE -K $tmp/gitlab-auth.curl -K $tmp/page.curl" "$build/bin/zil -q issue list"
