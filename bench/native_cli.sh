#!/usr/bin/env bash
# `zil pr list` in a GitHub working copy on a machine with gh installed, in the same run:
#   zil with the native path on (the default: gh serves the listing, through GraphQL),
#   zil with it off (ZIL_NATIVE_CLI=off: one REST request after the credential check),
#   `gh pr list --repo HOST/OWNER/REPO` itself (gh matches no remote with a port), against the same
#   forge as an enterprise host;
# and `zil issue list -l 100` with a gh that cannot serve the host (its listings fail) against the
# REST path alone: zil remembers for a while that gh could not, and goes to REST at once.
# Everything runs in a private network namespace with only loopback (bench/forge_sandbox.sh).
# Usage: bench/native_cli.sh BUILD_DIR
source "$(dirname "$0")/forge_sandbox.sh" "${1:-build/bench}" --generate-issues 150
export NO_COLOR=1
export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN ZIL_NATIVE_CLI
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
printf 'platforms:\n  - host: %s\n    type: github\n    api_url: %s\n' "$host" "$api" >"$ZIL_CONFIG_DIR/config.yaml"
(umask 077; printf 'activeaccounts:\n  %s: alice\nhosts:\n  alice@%s:\n    token: %s\n    user: alice\n' \
  "$host" "$host" fake-token-alice >"$ZIL_DATA_DIR/auth.yml")
export GH_CONFIG_DIR=$tmp/gh GH_NO_UPDATE_NOTIFIER=1 GH_PROMPT_DISABLED=1 GH_HOST=$host
export GH_ENTERPRISE_TOKEN=fake-token-alice
git init -q "$tmp/wc" && git -C "$tmp/wc" remote add origin "https://$host/alice/looking-glass.git"
cd "$tmp/wc"

# Both paths must list the same pull requests before anything is timed.
on=$("$build/bin/zil" -q pr list -o json | python3 -c 'import json,sys; print(sorted(p["Number"] for p in json.load(sys.stdin)))')
off=$(ZIL_NATIVE_CLI=off "$build/bin/zil" -q pr list -o json | python3 -c 'import json,sys; print(sorted(p["Number"] for p in json.load(sys.stdin)))')
[ "$on" = "$off" ] || { echo "native path listed $on, REST listed $off" >&2; exit 1; }
echo "both paths list pull requests $on"

echo "== wall time (hyperfine, median of ${RUNS:-20}; baseline: gh pr list)"
hyperfine -N --warmup 3 --runs "${RUNS:-20}" --export-json "$tmp/wall.json" \
  "gh pr list --repo $host/alice/looking-glass" "$build/bin/zil -q pr list" "env ZIL_NATIVE_CLI=off $build/bin/zil -q pr list" >/dev/null
python3 - "$tmp/wall.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["median"]
for name, x in zip(["gh pr list", "zil pr list (native on)", "zil pr list (native off)"], r):
    print(f'{name:26} {x["median"]*1000:7.1f} ms   ratio to gh pr list {x["median"]/base:5.2f}')
PY

echo "== gh unable to serve the host: zil issue list -l 100 (hyperfine, median of ${RUNS:-20}; baseline: REST alone)"
mkdir -p "$tmp/failing-gh"
printf '#!/bin/sh\n[ "$1" = --version ] && { echo "gh version 2.23.0"; exit 0; }\necho "HTTP 401: Bad credentials" >&2; exit 1\n' \
  >"$tmp/failing-gh/gh"
chmod 755 "$tmp/failing-gh/gh"
hyperfine -N --warmup 3 --runs "${RUNS:-20}" --export-json "$tmp/fallback.json" \
  "env ZIL_NATIVE_CLI=off $build/bin/zil -q issue list -l 100" \
  "env PATH=$tmp/failing-gh:$PATH $build/bin/zil -q issue list -l 100" >/dev/null
python3 - "$tmp/fallback.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["median"]
for name, x in zip(["zil issue list (REST alone)", "zil issue list (gh fails)"], r):
    print(f'{name:28} {x["median"]*1000:7.1f} ms   ratio to REST alone {x["median"]/base:5.2f}')
PY
