#!/usr/bin/env bash
# `zil pr list` in a GitLab working copy against the sandbox forge's GitLab kind, against
# `gh api repos/OWNER/REPO/pulls` from Debian's gh against the GitHub kind, in the same run; then
# where zil's time goes, from its own execution trace (--profile-trace), and the requests one run
# sends. Everything runs in a private network namespace with only loopback (bench/forge_sandbox.sh).
# Usage: bench/gitlab_pr_list.sh BUILD_DIR
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}"
set --
source "$(dirname "$0")/gitlab_sandbox.sh"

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
print(f'zil pr list (GitLab)     {z*1000:7.1f} ms {zr/1024:6.1f} MB')
print(f'gh api .../pulls (GitHub){g*1000:7.1f} ms {gr/1024:6.1f} MB')
print(f'ratio zil/gh             {z/g:7.3f}    {zr/gr:6.3f}')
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
             "list request": dur(lambda e: e["name"] == "http" and "/merge_requests" in e.get("args", {}).get("detail", "")),
             "printing": dur(lambda e: e["name"] == "print")}
    phases["wall"].append(wall)
    phases["start-up and exit"].append(wall - command)
    for k, v in parts.items():
        phases[k].append(v)
    phases["rest of the command"].append(command - sum(parts.values()))
for k, v in phases.items():
    print(f'{k:24} {statistics.median(v):7.2f}')
PY
glctl reset-log -d "" >/dev/null
$zil_cmd >/dev/null
echo "requests per run: $(glctl requests | python3 -c 'import json,sys; print(", ".join(e["method"] + " " + e["path"] for e in json.load(sys.stdin)))')"
