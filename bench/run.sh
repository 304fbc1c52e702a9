#!/usr/bin/env bash
# Whole-process start-up figures for zil against gh (Debian's package) in the same run.
# Everything runs in an empty network namespace so that neither program can reach the network.
set -euo pipefail
build=${1:-build/bench}
zil=$(realpath "$build/bin/zil")
gh=$(command -v gh)
export GH_NO_UPDATE_NOTIFIER=1 GH_CONFIG_DIR=$(mktemp -d) NO_COLOR=1

echo "== wall time (hyperfine, median; baseline gh --version)"
unshare -n hyperfine -N --warmup 20 --runs 200 --export-json "$build/startup.json" \
  "$zil version" "$zil --help" "$gh --version" >/dev/null
python3 - "$build/startup.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = next(x for x in r if x["command"].endswith("gh --version"))["median"]
for x in r:
    print(f'{x["command"].split("/")[-1]:<20} median {x["median"]*1000:7.2f} ms   ratio to gh {x["median"]/base:5.3f}')
PY

echo "== peak RSS (/usr/bin/time -v, lowest of 5 runs; baseline gh --version)"
rss() {
  local best=0 kb
  for _ in 1 2 3 4 5; do
    kb=$(unshare -n /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
    if ((best == 0 || kb < best)); then best=$kb; fi
  done
  echo "$best"
}
g=$(rss "$gh" --version)
for args in "version" "--help"; do
  z=$(rss "$zil" $args)
  python3 -c "import sys; print(f'zil {sys.argv[1]:<16} {int(sys.argv[2]):6d} KB   ratio to gh {int(sys.argv[2])/int(sys.argv[3]):5.3f}')" "$args" "$z" "$g"
done
printf 'gh --version         %6d KB\n' "$g"

for b in "$build"/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done

echo "== listing 5,000 issues from the sandbox forge (bench/issue_list.sh)"
"$(dirname "$0")/issue_list.sh" "$build"
echo "== zil pr list against the sandbox forge (bench/pr_list.sh)"
"$(dirname "$0")/pr_list.sh" "$build"
echo "== zil as Git's credential helper (bench/git_credential.sh)"
"$(dirname "$0")/git_credential.sh" "$build"
echo "== zil pr list through gh and over REST (bench/native_cli.sh)"
"$(dirname "$0")/native_cli.sh" "$build"
echo "== zil pr list against the sandbox forge's Gitea kind, gh api against its GitHub kind (bench/gitea_pr_list.sh)"
"$(dirname "$0")/gitea_pr_list.sh" "$build"
echo "== zil auth status with two hosts that never answer (bench/auth_status.sh)"
"$(dirname "$0")/auth_status.sh" "$build"
echo "== zil pr list in a GitLab working copy (bench/gitlab_pr_list.sh)"
"$(dirname "$0")/gitlab_pr_list.sh" "$build"
echo "== listing 5,000 issues from the sandbox forge's GitLab kind (bench/gitlab_issue_list.sh)"
"$(dirname "$0")/gitlab_issue_list.sh" "$build"
echo "== zil pr list in a Bitbucket working copy (bench/bitbucket_pr_list.sh)"
"$(dirname "$0")/bitbucket_pr_list.sh" "$build"
echo "== zil's menu on a terminal against gh --version, both in tmux (bench/tui_start.sh)"
"$(dirname "$0")/tui_start.sh" "$build"
