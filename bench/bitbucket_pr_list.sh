#!/usr/bin/env bash
# `zil pr list` in a Bitbucket working copy against the sandbox forge's Bitbucket kind, against
# `gh api repos/OWNER/REPO/pulls` from Debian's gh against the GitHub kind, in the same run; then
# the requests one run sends. Everything runs in a private network namespace with only loopback
# (bench/forge_sandbox.sh).
# Usage: bench/bitbucket_pr_list.sh BUILD_DIR
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}"

"$build/bin/fakeforge" --kind bitbucket --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --fixture "$src/tools/fakeforge/fixtures/github.json" >"$tmp/bitbucket.out" 2>"$tmp/bitbucket.err" &
bitbucket_pid=$!
trap 'kill "$bitbucket_pid" 2>/dev/null || true; wait "$bitbucket_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/bitbucket.out" && break; sleep 0.05; done
bbport=$(grep -o '[0-9]*$' "$tmp/bitbucket.out" || true)
if [[ -z "$bbport" ]]; then echo "the Bitbucket sandbox forge did not start" >&2; cat "$tmp/bitbucket.err" >&2; exit 1; fi
bbhost=127.0.0.1:$bbport

# A fresh user whose working copy's origin is the Bitbucket kind, configured as a Bitbucket host,
# with alice's token in the auth store.
export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN BITBUCKET_TOKEN
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
printf 'platforms:\n  - host: %s\n    type: bitbucket\n' "$bbhost" >"$ZIL_CONFIG_DIR/config.yaml"
(umask 077 && printf 'hosts:\n  %s:\n    token: %s\n    user: alice\n    protocol: https\n    platform: bitbucket\n' \
  "$bbhost" fake-token-alice >"$ZIL_DATA_DIR/auth.yml")
# gh: the GitHub kind as an enterprise host, configuration in the temp dir.
export GH_CONFIG_DIR=$tmp/gh GH_NO_UPDATE_NOTIFIER=1 GH_PROMPT_DISABLED=1 GH_HOST=$host
export GH_ENTERPRISE_TOKEN=fake-token-alice
git init -q "$tmp/wc" && git -C "$tmp/wc" remote add origin "https://$bbhost/alice/looking-glass.git"
bbctl() { curl -s --cacert "$SSL_CERT_FILE" "https://$bbhost/_fakeforge/$1" "${@:2}"; }
cd "$tmp/wc"

zil_cmd="$build/bin/zil -q pr list"
gh_cmd="gh api repos/alice/looking-glass/pulls"
$zil_cmd >/dev/null  # fails the benchmark early when the working copy is not served
echo "== wall time (hyperfine, median) and peak RSS (/usr/bin/time -v, lowest of 5 runs)"
hyperfine -N --warmup 5 --runs "${RUNS:-40}" --export-json "$tmp/wall.json" "$zil_cmd" "$gh_cmd" >/dev/null
rss() {
  local best=0 kb
  for _ in 1 2 3 4 5; do
    kb=$(/usr/bin/time -v $1 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
    if ((best == 0 || kb < best)); then best=$kb; fi
  done
  echo "$best"
}
python3 - "$tmp/wall.json" "$(rss "$zil_cmd")" "$(rss "$gh_cmd")" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
z, g = r[0]["median"], r[1]["median"]
zr, gr = int(sys.argv[2]), int(sys.argv[3])
print(f'zil pr list (Bitbucket)  {z*1000:7.1f} ms {zr/1024:6.1f} MB')
print(f'gh api .../pulls (GitHub){g*1000:7.1f} ms {gr/1024:6.1f} MB')
print(f'ratio zil/gh             {z/g:7.3f}    {zr/gr:6.3f}')
PY
bbctl reset-log -d "" >/dev/null
$zil_cmd >/dev/null
echo "requests per run: $(bbctl requests | python3 -c 'import json,sys; print(", ".join(e["method"] + " " + e["path"] for e in json.load(sys.stdin)))')"
