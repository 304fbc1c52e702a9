#!/usr/bin/env bash
# `zil auth status` with 5 accounts, 2 of them on a host that never answers (a socket that
# listens but never accepts: the TLS handshake waits until each probe's 10-second deadline).
# Same run, wall time (hyperfine, median):
#   1. the probes one after another (auth_status_probe 1: how status probed before),
#   2. the probes side by side (auth_status_probe 8),
#   3. the real `zil auth status`, which probes side by side.
# Everything runs in a private network namespace with only loopback (bench/forge_sandbox.sh).
# Usage: bench/auth_status.sh [BUILD_DIR]   (a Release build: make bench builds build/bench)
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}"
runs=${RUNS:-3}

# The host that never answers; ended by its own process id.
silent_pid=
python3 - "$tmp/silent.port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(600)
PY
silent_pid=$!
trap 'kill "$silent_pid" 2>/dev/null || true; wait "$silent_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 1 100); do [ -s "$tmp/silent.port" ] && break; sleep 0.05; done
silent=127.0.0.1:$(cat "$tmp/silent.port")

export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN GITLAB_TOKEN BITBUCKET_TOKEN GH_HOST
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
printf 'platforms:\n  - host: %s\n    type: github\n    api_url: https://%s/api/v3\n  - host: %s\n    type: github\n    api_url: https://%s/api/v3\n' \
  "$host" "$host" "$silent" "$silent" >"$ZIL_CONFIG_DIR/config.yaml"
cat >"$ZIL_DATA_DIR/auth.yml" <<EOF
hosts:
  $host:
    token: fake-token-alice
    user: alice
    platform: github
  bob@$host:
    token: fake-token-bob
    user: bob
    platform: github
  carol@$host:
    token: ghp_revokedToken0000
    user: carol
    platform: github
  $silent:
    token: ghp_silentHostToken1
    user: alice
    platform: github
  bob@$silent:
    token: ghp_silentHostToken2
    user: bob
    platform: github
EOF
chmod 600 "$ZIL_DATA_DIR/auth.yml"

# All three must see the same outcome before anything is timed.
want="2 authenticated, 1 unauthorized, 2 unreachable"
count() { awk '{n[$2]++} END {printf "%d authenticated, %d unauthorized, %d unreachable", n["authenticated"], n["unauthorized"], n["unreachable"]}'; }
for n in 1 8; do
  got=$("$build/bin/auth_status_probe" "$n" | count)
  [ "$got" = "$want" ] || { echo "auth_status_probe $n: $got" >&2; exit 1; }
done
out=$("$build/bin/zil" auth status)
got="$(grep -c '✓ Authenticated' <<<"$out") authenticated, $(grep -c '✗ Unauthorized' <<<"$out") unauthorized, $(grep -c '! Unreachable' <<<"$out") unreachable"
[ "$got" = "$want" ] || { echo "zil auth status: $got" >&2; echo "$out" >&2; exit 1; }

hyperfine -N --runs "$runs" --export-json "$tmp/status.json" \
  "$build/bin/auth_status_probe 1" "$build/bin/auth_status_probe 8" "$build/bin/zil auth status" >/dev/null
python3 - "$tmp/status.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["median"]
names = ["one after another (before)", "side by side (8 at once)", "zil auth status"]
for name, x in zip(names, r):
    print(f'{name:<28} median {x["median"]:6.2f} s   ratio to before {x["median"]/base:5.3f}')
PY
