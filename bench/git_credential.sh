#!/usr/bin/env bash
# Git asks its credential helper on every fetch and push over HTTPS, so the helper must cost
# next to nothing. Same run, wall time (hyperfine, median; its shell start-up subtracted):
#   1. `zil auth git-credential get` from a plaintext store of 50 accounts, against
#      `gh auth git-credential get` from Debian's gh with the same account (an enterprise host);
#      (`zil version` runs in the same batch: what starting the program alone costs);
#   2. `git credential fill` through zil's installed helper, against `git credential fill` through a
#      shell function that prints a fixed answer (the floor); and what that leaves a helper: at
#      1.5x the floor, half the floor for starting, running and ending the helper, set against an
#      empty C++ program (bench/empty_cxx.cpp: the C++ runtime loaded, nothing else).
# Nothing here makes a request: everything runs in an empty network namespace (unshare -n), and
# the host is 127.0.0.1 with a port nothing listens on.
# Usage: bench/git_credential.sh [BUILD_DIR]   (a Release build: make bench builds build/bench)
set -euo pipefail
build=${1:-build/bench}
zil=$(realpath "$build/bin/zil")
empty=$(realpath "$build/bin/empty_cxx")
runs=${RUNS:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
host=127.0.0.1:8443
token=ghp_benchAliceToken0123456789abcdefABCD

export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 NO_COLOR=1
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN GITLAB_TOKEN BITBUCKET_TOKEN GH_HOST
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"

# 50 accounts: two users on each of 25 hosts, each host with an active account; alice on $host.
{
  echo "activeaccounts:"
  echo "  $host: alice"
  for i in $(seq 1 24); do echo "  git$i.bench.invalid: user$i"; done
  echo "hosts:"
  echo "  $host:"; echo "    token: $token"; echo "    user: alice"
  echo "  bob@$host:"; echo "    token: ghp_benchBobToken00000000000000000000000"; echo "    user: bob"
  for i in $(seq 1 24); do
    echo "  git$i.bench.invalid:"; echo "    token: ghp_bench${i}a0000000000000000000000000000"; echo "    user: user$i"
    echo "  other$i@git$i.bench.invalid:"; echo "    token: ghp_bench${i}b0000000000000000000000000000"; echo "    user: other$i"
  done
} >"$ZIL_DATA_DIR/auth.yml"
chmod 600 "$ZIL_DATA_DIR/auth.yml"
printf 'protocol=https\nhost=%s\n\n' "$host" >"$tmp/request"

# gh: the same account on the same host, as an enterprise host in its own configuration.
export GH_CONFIG_DIR=$tmp/gh GH_NO_UPDATE_NOTIFIER=1 GH_PROMPT_DISABLED=1
mkdir -p "$GH_CONFIG_DIR"
printf '%s:\n    user: alice\n    oauth_token: %s\n    git_protocol: https\n' "$host" "$token" >"$GH_CONFIG_DIR/hosts.yml"

# Both programs must give the same answer before anything is timed.
want=$(printf 'username=alice\npassword=%s' "$token")
got=$(unshare -n "$zil" auth git-credential get <"$tmp/request")
[ "$got" = "$want" ] || { echo "zil answered: $got" >&2; exit 1; }
unshare -n gh auth git-credential get <"$tmp/request" | grep -q "password=$token" || { echo "gh gave no token" >&2; exit 1; }

# Git configurations: zil's helper as setup-git writes it, and the floor.
GIT_CONFIG_GLOBAL=$tmp/zil.gitconfig "$zil" auth setup-git </dev/null >/dev/null
git config --file "$tmp/floor.gitconfig" credential.helper \
  "!f() { echo username=alice; echo password=$token; }; f"
for cfg in zil floor; do
  out=$(GIT_CONFIG_GLOBAL=$tmp/$cfg.gitconfig unshare -n git credential fill <"$tmp/request")
  case "$out" in *"password=$token"*) ;; *) echo "git credential fill through $cfg: $out" >&2; exit 1 ;; esac
done

echo "== load average before timing: $(cut -d' ' -f1-3 /proc/loadavg) (the figures mean little on a busy machine)"
echo "== helper get (hyperfine, median of $runs runs)"
unshare -n hyperfine --shell sh --style none --warmup 20 --runs "$runs" --export-json "$tmp/helper.json" \
  "$zil auth git-credential get < $tmp/request" \
  "gh auth git-credential get < $tmp/request" \
  "$zil version < $tmp/request" \
  "$empty < $tmp/request" >/dev/null
echo "== git credential fill (hyperfine, median of $runs runs)"
unshare -n hyperfine --shell sh --style none --warmup 20 --runs "$runs" --export-json "$tmp/fill.json" \
  "GIT_CONFIG_GLOBAL=$tmp/zil.gitconfig git credential fill < $tmp/request" \
  "GIT_CONFIG_GLOBAL=$tmp/floor.gitconfig git credential fill < $tmp/request" >/dev/null

python3 - "$tmp/helper.json" "$tmp/fill.json" <<'PY'
import json, sys
h = json.load(open(sys.argv[1]))["results"]
f = json.load(open(sys.argv[2]))["results"]
# Medians only: hyperfine subtracts its shell's start-up, which makes single fast runs meaningless.
row = lambda name, r: print(f"{name:<34} median {r['median'] * 1000:7.2f} ms")
row("zil auth git-credential get", h[0])
row("gh auth git-credential get", h[1])
row("zil version (start-up only)", h[2])
row("empty C++ program", h[3])
print(f"ratio zil/gh (medians)             {h[0]['median'] / h[1]['median']:7.3f}   (target <= 0.12)")
row("git credential fill via zil", f[0])
row("git credential fill, shell floor", f[1])
print(f"ratio zil/floor (medians)          {f[0]['median'] / f[1]['median']:7.3f}   (target <= 1.5)")
print(f"a helper's share at 1.5x: half the floor {f[1]['median'] * 500:6.2f} ms; "
      f"an empty C++ program takes {h[3]['median'] * 1000:.2f} ms of it")
PY

# The helper never loads the network backend (nor any other lazily loaded one).
if command -v strace >/dev/null; then
  if unshare -n strace -f -e trace=openat "$zil" auth git-credential get <"$tmp/request" 2>&1 >/dev/null | grep -q 'zil-net.so'; then
    echo "helper loaded zil-net.so" >&2; exit 1
  fi
  echo "helper loads no network backend (strace)"
fi
