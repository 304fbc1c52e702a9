#!/usr/bin/env bash
# Listing 5,000 issues from the sandbox forge (50 pages of 100), in the same run:
#   curl          - the URLs zil asks for, over one connection, with gzip as zil and gh ask (the floor)
#   gh api        - Debian's gh with --paginate (the peer)
#   zil           - `zil issue list -s all -l 5000` with -o json and -o table, in a working copy
# then one page of 30 issues: `zil issue list` against `gh api` for the same listing.
# Everything runs in a private network namespace with only loopback (bench/forge_sandbox.sh); the
# forge keeps its rendered pages, so after the warm-up runs it serves them as fast as it can.
# Usage: bench/issue_list.sh BUILD_DIR
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}" --generate-issues 5000
export ZIL_BENCH_TOKEN=fake-token-alice NO_COLOR=1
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
printf 'header = "Authorization: token %s"\nheader = "Accept: application/vnd.github+json"\nsilent\nfail\ncompressed\n' \
  "$ZIL_BENCH_TOKEN" >"$tmp/auth.curl"

# gh against the same forge as an enterprise host; its own configuration lives in the temp dir.
export GH_CONFIG_DIR=$tmp/gh GH_NO_UPDATE_NOTIFIER=1 GH_PROMPT_DISABLED=1 GH_HOST=$host
export GH_ENTERPRISE_TOKEN=$ZIL_BENCH_TOKEN

# zil as a user runs it after `zil auth login`: the token in its auth file, in a working copy of
# the repository. (With only a token variable and no auth file, zil looks for its credentials in the
# system keyring too, which costs a few milliseconds and megabytes more: ZIL_BENCH_ENV_TOKEN=1.)
export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
printf 'platforms:\n  - host: %s\n    type: github\n    api_url: %s\n' "$host" "$api" >"$ZIL_CONFIG_DIR/config.yaml"
if [[ -n "${ZIL_BENCH_ENV_TOKEN:-}" ]]; then
  export ZIL_TOKEN=$ZIL_BENCH_TOKEN
else
  (umask 077 && printf 'hosts:\n  %s:\n    token: %s\n    user: alice\n    protocol: https\n    platform: github\n' \
    "$host" "$ZIL_BENCH_TOKEN" >"$ZIL_DATA_DIR/auth.yml")
fi
git init -q "$tmp/wc" && git -C "$tmp/wc" remote add origin "https://$host/alice/looking-glass.git"
cd "$tmp/wc"

# measure NAME NAMES[@] COMMAND...: hyperfine (median wall, mean user+sys) and the lowest peak RSS of
# 3 runs per command, then a table
# with ratios to the first command (the floor) and the second (gh).
measure() {
  local json=$tmp/$1.json names=("${!2}") commands=("${@:3}")
  hyperfine -N --warmup "${WARMUP:-3}" --runs "${RUNS:-10}" --export-json "$json" "${commands[@]}" >/dev/null
  for c in "${commands[@]}"; do
    best=0
    for _ in 1 2 3; do
      kb=$(/usr/bin/time -v $c 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
      if ((best == 0 || kb < best)); then best=$kb; fi
    done
    echo "$best"
  done >"$tmp/$1.rss"
  python3 - "$json" "$tmp/$1.rss" "${names[@]}" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
rss = [int(x) for x in open(sys.argv[2]).read().split()]
names = sys.argv[3:]
wall = [x["median"] for x in r]
cpu = [x["user"] + x["system"] for x in r]  # hyperfine reports their means
print(f'{"":28} {"wall":>9} {"user+sys":>9} {"peak RSS":>9}  {"wall/floor":>10} {"wall/gh":>8} {"RSS/floor":>9}')
for name, w, c, m in zip(names, wall, cpu, rss):
    print(f'{name:28} {w*1000:7.1f}ms {c*1000:7.1f}ms {m/1024:7.1f}MB  {w/wall[0]:10.2f} {w/wall[1]:8.2f} {m/rss[0]:9.2f}')
PY
}

# Each listing costs 51 requests per run; all runs together stay within the forge's advertised
# budget of 5,000 requests per token (it only counts them).
echo "== 5,000 issues, 50 pages of 100 (median of ${RUNS:-10}; floor: curl)"
names=("curl (floor)" "gh api --paginate" "zil issue list -o json" "zil issue list -o table")
measure all names[@] \
  "curl --cacert $SSL_CERT_FILE -K $tmp/auth.curl -K $tmp/urls.curl" \
  "gh api --paginate -X GET repos/alice/looking-glass/issues -f state=all -f per_page=100" \
  "$build/bin/zil -q issue list -s all -l 5000 -o json" \
  "$build/bin/zil -q issue list -s all -l 5000 -o table"

echo "== one page of 30 open issues (median of ${RUNS:-10}; floor: curl)"
printf 'url = "https://%s/api/v3/repos/alice/looking-glass/issues?state=open&per_page=30"\noutput = /dev/null\n' \
  "$host" >"$tmp/page.curl"
names=("curl (floor)" "gh api" "zil issue list")
measure page names[@] \
  "curl --cacert $SSL_CERT_FILE -K $tmp/auth.curl -K $tmp/page.curl" \
  "gh api repos/alice/looking-glass/issues" \
  "$build/bin/zil -q issue list"
