#!/usr/bin/env bash
# `zil pr list` in a working copy of alice/looking-glass on the sandbox forge's Gitea kind, against
# `gh api repos/alice/looking-glass/pulls` from Debian's gh on its GitHub kind, in the same run
# (hyperfine); both forges serve the same world. Then the number of requests zil sends (two: the
# credential check and one list page). Everything runs in a private network namespace with only
# loopback (bench/forge_sandbox.sh).
# Usage: bench/gitea_pr_list.sh BUILD_DIR
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}"
export NO_COLOR=1

gitea_pid=
stop_gitea() {
  if [[ -n "$gitea_pid" ]]; then kill "$gitea_pid" 2>/dev/null || true; wait "$gitea_pid" 2>/dev/null || true; fi
  cleanup
}
trap stop_gitea EXIT
"$build/bin/fakeforge" --kind gitea --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --fixture "$src/tools/fakeforge/fixtures/gitea.json" >"$tmp/gitea.out" 2>"$tmp/gitea.err" &
gitea_pid=$!
for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/gitea.out" && break; sleep 0.05; done
gitea_port=$(grep -o '[0-9]*$' "$tmp/gitea.out")
if [[ -z "$gitea_port" ]]; then echo "the Gitea sandbox forge did not start" >&2; cat "$tmp/gitea.err" >&2; exit 1; fi
gitea=127.0.0.1:$gitea_port

# zil: a fresh user with the Gitea forge in its configuration and alice's token in its auth store.
export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
printf 'platforms:\n  - host: %s\n    type: gitea\n    api_url: https://%s/api/v1\n' "$gitea" "$gitea" >"$ZIL_CONFIG_DIR/config.yaml"
(umask 077; printf 'activeaccounts:\n  %s: alice\nhosts:\n  alice@%s:\n    token: %s\n    user: alice\n' \
  "$gitea" "$gitea" fake-token-alice >"$ZIL_DATA_DIR/auth.yml")
# gh: the GitHub forge as an enterprise host, configuration in the temp dir.
export GH_CONFIG_DIR=$tmp/gh GH_NO_UPDATE_NOTIFIER=1 GH_PROMPT_DISABLED=1 GH_HOST=$host
export GH_ENTERPRISE_TOKEN=fake-token-alice
git init -q "$tmp/wc" && git -C "$tmp/wc" remote add origin "https://$gitea/alice/looking-glass.git"
cd "$tmp/wc"

zil_cmd="$build/bin/zil -q pr list"
gh_cmd="gh api repos/alice/looking-glass/pulls"
$zil_cmd >/dev/null && $gh_cmd >/dev/null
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
print(f'zil pr list (Gitea)    {z*1000:7.1f} ms {zr/1024:6.1f} MB')
print(f'gh api .../pulls       {g*1000:7.1f} ms {gr/1024:6.1f} MB')
print(f'ratio zil/gh           {z/g:7.3f}    {zr/gr:6.3f}')
PY
echo "== where zil's time goes (median of 20 traced runs, ms)"
python3 - "$build/bin/zil" <<'PY'
import json, statistics, subprocess, sys, time
phases = {"wall": [], "start-up and exit": [], "git remote detection": [], "credential validation": [],
          "list request": [], "printing": [], "rest of the command": []}
for _ in range(20):
    t0 = time.perf_counter()
    subprocess.run([sys.argv[1], "-q", "--profile-trace", "pr", "list"], check=True, stdout=subprocess.DEVNULL)
    wall = (time.perf_counter() - t0) * 1000
    ev = json.load(open("trace.out"))["traceEvents"]
    dur = lambda pred: sum(e["dur"] for e in ev if pred(e)) / 1000
    command = dur(lambda e: e["name"] == "command")
    parts = {"git remote detection": dur(lambda e: e["name"] == "git remote detection"),
             "credential validation": dur(lambda e: e["name"] == "credential validation"),
             "list request": dur(lambda e: e["name"] == "http" and "/pulls" in e.get("args", {}).get("detail", "")),
             "printing": dur(lambda e: e["name"] == "print")}
    phases["wall"].append(wall)
    phases["start-up and exit"].append(wall - command)
    for k, v in parts.items():
        phases[k].append(v)
    phases["rest of the command"].append(command - sum(parts.values()))
for k, v in phases.items():
    print(f'{k:24} {statistics.median(v):7.2f}')
PY
curl -s -d "" --cacert "$SSL_CERT_FILE" "https://$gitea/_fakeforge/reset-log" >/dev/null
$zil_cmd >/dev/null
requests=$(curl -s --cacert "$SSL_CERT_FILE" "https://$gitea/_fakeforge/requests" |
  python3 -c 'import json, sys; print("\n".join(r["method"] + " " + r["path"] + "?" + r["query"] for r in json.load(sys.stdin)))')
echo "requests per run: $(printf '%s\n' "$requests" | wc -l)"
printf '%s\n' "$requests" | sed 's/^/  /'
