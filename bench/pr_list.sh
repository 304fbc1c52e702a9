#!/usr/bin/env bash
# `zil pr list` in a working copy against the sandbox forge, against `gh api repos/OWNER/REPO/pulls`
# from Debian's gh against the same forge, in the same run; then where zil's time goes, from its
# own execution trace (--profile-trace). Everything runs in a private network namespace with only
# loopback (bench/forge_sandbox.sh).
# Usage: bench/pr_list.sh BUILD_DIR
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}"
export NO_COLOR=1

# zil: a fresh user with the forge in its configuration and alice's token in its auth store.
export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1
# The REST path is measured here (gh, where installed, would otherwise serve the listing).
export ZIL_NATIVE_CLI=off
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
printf 'platforms:\n  - host: %s\n    type: github\n    api_url: %s\n' "$host" "$api" >"$ZIL_CONFIG_DIR/config.yaml"
(umask 077; printf 'activeaccounts:\n  %s: alice\nhosts:\n  alice@%s:\n    token: %s\n    user: alice\n' \
  "$host" "$host" fake-token-alice >"$ZIL_DATA_DIR/auth.yml")
# gh: the same forge as an enterprise host, configuration in the temp dir.
export GH_CONFIG_DIR=$tmp/gh GH_NO_UPDATE_NOTIFIER=1 GH_PROMPT_DISABLED=1 GH_HOST=$host
export GH_ENTERPRISE_TOKEN=fake-token-alice
git init -q "$tmp/wc" && git -C "$tmp/wc" remote add origin "https://$host/alice/looking-glass.git"
cd "$tmp/wc"

zil_cmd="$build/bin/zil -q pr list"
gh_cmd="gh api repos/alice/looking-glass/pulls"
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
print(f'zil pr list            {z*1000:7.1f} ms {zr/1024:6.1f} MB')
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
echo "requests per run: $(curl -s -d "" --cacert "$SSL_CERT_FILE" "https://$host/_fakeforge/reset-log" >/dev/null;
  $zil_cmd >/dev/null; curl -s --cacert "$SSL_CERT_FILE" "https://$host/_fakeforge/requests" | grep -o '"seq"' | wc -l)"
