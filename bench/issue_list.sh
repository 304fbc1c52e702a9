#!/usr/bin/env bash
# Listing 5,000 issues from the sandbox forge (50 pages of 100) three ways, in the same run:
#   list_issues  - the GitHub adapter's Issue.List with Limit 5000 (what zil does)
#   curl         - the same URLs over one connection (the floor)
#   gh api       - Debian's gh with --paginate (the peer)
# plus `zil issue list -l 5000 -o json` as a user runs it. Everything runs in a private network
# namespace with only loopback (bench/forge_sandbox.sh).
# Usage: bench/issue_list.sh BUILD_DIR
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}" --generate-issues 5000
export ZIL_BENCH_TOKEN=fake-token-alice
ctl() { curl -s --cacert "$SSL_CERT_FILE" "https://$host/_fakeforge/$1" "${@:2}"; }

# The URLs the adapter asks for, taken from the forge's request log, become curl's list.
n=$("$build/bin/list_issues" "$host" "$api" alice/looking-glass 5000)
echo "list_issues returned $n issues"
ctl requests >"$tmp/log.json"
python3 - "$tmp/log.json" "https://$host" >"$tmp/urls.curl" <<'PY'
import json, sys
for e in json.load(open(sys.argv[1])):
    url = sys.argv[2] + e["path"] + ("?" + e["query"] if e.get("query") else "")
    print(f'url = "{url}"\noutput = /dev/null')
PY
echo "curl fetches the same $(grep -c '^url' "$tmp/urls.curl") URLs"
# curl reads the token from a file, never from its argument list.
printf 'header = "Authorization: token %s"\nheader = "Accept: application/vnd.github+json"\nsilent\nfail\n' \
  "$ZIL_BENCH_TOKEN" >"$tmp/auth.curl"

# gh against the same forge as an enterprise host; its own configuration lives in the temp dir.
export GH_CONFIG_DIR=$tmp/gh GH_NO_UPDATE_NOTIFIER=1 GH_PROMPT_DISABLED=1 NO_COLOR=1 GH_HOST=$host
export GH_ENTERPRISE_TOKEN=$ZIL_BENCH_TOKEN
gh_cmd="gh api --paginate -X GET repos/alice/looking-glass/issues -f state=all -f per_page=100"

# zil as a user runs it, in a working copy of the repository.
export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1 ZIL_TOKEN=$ZIL_BENCH_TOKEN
mkdir -p "$ZIL_CONFIG_DIR"
printf 'platforms:\n  - host: %s\n    type: github\n    api_url: %s\n' "$host" "$api" >"$ZIL_CONFIG_DIR/config.yaml"
git init -q "$tmp/wc" && git -C "$tmp/wc" remote add origin "https://$host/alice/looking-glass.git"
cd "$tmp/wc"

commands=(
  "$build/bin/list_issues $host $api alice/looking-glass 5000"
  "curl --cacert $SSL_CERT_FILE -K $tmp/auth.curl -K $tmp/urls.curl"
  "$gh_cmd"
  "$build/bin/zil -q issue list -s all -l 5000 -o json"
)
# Each command costs about 51 requests per run; all runs together stay within the forge's rate
# budget of 5,000 requests per token.
echo "== wall time (hyperfine, median; floor: curl)"
hyperfine -N --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" --export-json "$tmp/wall.json" "${commands[@]}" >/dev/null
echo "== peak RSS (/usr/bin/time -v, lowest of 3 runs)"
for c in "${commands[@]}"; do
  best=0
  for _ in 1 2 3; do
    kb=$(/usr/bin/time -v $c 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
    if ((best == 0 || kb < best)); then best=$kb; fi
  done
  echo "$best"
done >"$tmp/rss.txt"
python3 - "$tmp/wall.json" "$tmp/rss.txt" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
rss = [int(x) for x in open(sys.argv[2]).read().split()]
names = ["adapter Issue.List", "curl (floor)", "gh api --paginate", "zil issue list -o json"]
wall = [x["median"] for x in r]
print(f'{"":24} {"median":>10} {"peak RSS":>10}  {"wall/curl":>9} {"wall/gh":>8} {"RSS/gh":>7}')
for name, w, m in zip(names, wall, rss):
    print(f'{name:24} {w*1000:8.1f}ms {m/1024:8.1f}MB  {w/wall[1]:9.2f} {w/wall[2]:8.2f} {m/rss[2]:7.2f}')
PY
