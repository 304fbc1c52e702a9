#!/usr/bin/env bash
# A tour of zil against the sandbox forge on 127.0.0.1. Nothing here contacts or resolves a
# network host: the forge is a local HTTPS server with a throw-away certificate authority.
set -uo pipefail
bin=$(cd "$(dirname "${1:-build/release/bin/zil}")" && pwd)
zil=$bin/zil
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
forge_pid=
cleanup() {
  if [[ -n "$forge_pid" ]]; then kill "$forge_pid" 2>/dev/null; wait "$forge_pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

bold=$'\033[1m'; plain=$'\033[0m'
step() { printf '\n%s$ %s%s\n' "$bold" "$*" "$plain"; }
run() { step "zil $*"; "$zil" "$@"; printf '(exit status %d)\n' "$?"; }

# The sandbox forge: a GitHub-compatible API with a small fixture (users alice and bob).
"$src/scripts/make-test-certs.sh" "$tmp/certs" >/dev/null 2>&1
"$bin/fakeforge" --kind github --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --fixture "$src/tools/fakeforge/fixtures/github.json" >"$tmp/forge.out" 2>"$tmp/forge.err" &
forge_pid=$!
for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/forge.out" 2>/dev/null && break; sleep 0.05; done
port=$(grep -o '[0-9]*$' "$tmp/forge.out")
if [[ -z "$port" ]]; then echo "the sandbox forge did not start" >&2; cat "$tmp/forge.err" >&2; exit 1; fi

# A fresh user: its own home, configuration, data directory and Git configuration.
export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1 SSL_CERT_FILE=$tmp/certs/ca.pem
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN GITLAB_TOKEN BITBUCKET_TOKEN
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
cat >"$ZIL_CONFIG_DIR/config.yaml" <<YAML
platforms:
  - host: 127.0.0.1:$port
    type: github
    api_url: https://127.0.0.1:$port/api/v3
YAML
# alice's account in zil's auth store (the fixture's token for alice), readable by its owner only.
(umask 077; cat >"$ZIL_DATA_DIR/auth.yml" <<YAML
activeaccounts:
  127.0.0.1:$port: alice
hosts:
  alice@127.0.0.1:$port:
    token: fake-token-alice
    user: alice
YAML
)

git init -q "$tmp/looking-glass" && cd "$tmp/looking-glass"
git remote add origin "https://127.0.0.1:$port/alice/looking-glass.git"

echo "Sandbox forge on https://127.0.0.1:$port, working copy of alice/looking-glass in $PWD"
run version
run status
run pr list
run -q pr view 4
run -q pr diff 4
step "zil -q issue list -o json | head -n 12"
"$zil" -q issue list -o json | head -n 12
run -q issue comment 2 --body "Still happens with an empty config.yaml"
run -q issue comments 2
run -q release list
run -q release download v1.0.0 --asset looking-glass-1.0.0-linux-amd64.tar.gz -o "$tmp/asset.tar.gz"
run -q ci list
run -q -o csv label list
step "zil completion bash | source /dev/stdin; complete 'zil pr m'"
bash --norc -c "source <(\"$zil\" completion bash); COMP_WORDS=(zil pr m); COMP_CWORD=2; _zil; echo \"\${COMPREPLY[@]}\""
run issues ls --bogus-flag

# Push mirrors live on Gitea and Forgejo: a second sandbox forge that speaks Gitea's API, and the
# mirror's destination credentials taken from the auth store (an account for the destination's host
# and port: stored logins go only to https addresses on the host and port they were stored for).
"$bin/fakeforge" --kind gitea --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --fixture "$src/tools/fakeforge/fixtures/gitea.json" >"$tmp/gitea.out" 2>"$tmp/gitea.err" &
gitea_pid=$!
trap 'kill "$gitea_pid" 2>/dev/null; wait "$gitea_pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/gitea.out" 2>/dev/null && break; sleep 0.05; done
gitea_port=$(grep -o '[0-9]*$' "$tmp/gitea.out")
if [[ -n "$gitea_port" ]]; then
  cat >>"$ZIL_CONFIG_DIR/config.yaml" <<YAML
  - host: 127.0.0.1:$gitea_port
    type: gitea
    api_url: https://127.0.0.1:$gitea_port/api/v1
YAML
  cat >>"$ZIL_DATA_DIR/auth.yml" <<YAML
  alice@127.0.0.1:$gitea_port:
    token: fake-token-alice
    user: alice
  alice@localhost:$gitea_port:
    token: fake-token-alice
    user: alice
YAML
  git init -q "$tmp/gitea-looking-glass" && cd "$tmp/gitea-looking-glass"
  git remote add origin "https://127.0.0.1:$gitea_port/alice/looking-glass.git"
  echo
  echo "A Gitea sandbox forge on https://127.0.0.1:$gitea_port, working copy in $PWD"
  run -q pr list
  run -q repo mirror list
  run -q repo mirror add --url "https://localhost:$gitea_port/alice/looking-glass-backup.git" --interval 1h
  run -q repo mirror sync
  run -q repo mirror list
fi

# The same world through GitLab's API: merge requests, issues and pipelines of a GitLab working copy.
"$bin/fakeforge" --kind gitlab --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --fixture "$src/tools/fakeforge/fixtures/github.json" >"$tmp/gitlab.out" 2>"$tmp/gitlab.err" &
gitlab_pid=$!
trap 'kill "$gitea_pid" "$gitlab_pid" 2>/dev/null; wait "$gitea_pid" "$gitlab_pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/gitlab.out" 2>/dev/null && break; sleep 0.05; done
gitlab_port=$(grep -o '[0-9]*$' "$tmp/gitlab.out")
if [[ -n "$gitlab_port" ]]; then
  cat >>"$ZIL_CONFIG_DIR/config.yaml" <<YAML
  - host: 127.0.0.1:$gitlab_port
    type: gitlab
    api_url: https://127.0.0.1:$gitlab_port/api/v4
YAML
  cat >>"$ZIL_DATA_DIR/auth.yml" <<YAML
  alice@127.0.0.1:$gitlab_port:
    token: fake-token-alice
    user: alice
YAML
  git init -q "$tmp/gitlab-looking-glass" && cd "$tmp/gitlab-looking-glass"
  git remote add origin "https://127.0.0.1:$gitlab_port/alice/looking-glass.git"
  echo
  echo "A GitLab sandbox forge on https://127.0.0.1:$gitlab_port, working copy in $PWD"
  run -q pr list
  run -q issue list --limit 3
  run -q ci list
  run -q board view 501
  run -q board items 501
  run -q worker run --board 501 --query status:bug --status enhancement --iterations 2 --interval 100ms \
    --comment "Picked up by the worker"
fi

# Bitbucket Cloud's API over the same world: workspaces, pull requests with their reviewers, issues
# with Bitbucket's states and pipelines whose result decides their status.
"$bin/fakeforge" --kind bitbucket --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --fixture "$src/tools/fakeforge/fixtures/github.json" >"$tmp/bitbucket.out" 2>"$tmp/bitbucket.err" &
bitbucket_pid=$!
trap 'kill "$gitea_pid" "$gitlab_pid" "$bitbucket_pid" 2>/dev/null; wait "$gitea_pid" "$gitlab_pid" "$bitbucket_pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/bitbucket.out" 2>/dev/null && break; sleep 0.05; done
bitbucket_port=$(grep -o '[0-9]*$' "$tmp/bitbucket.out")
if [[ -n "$bitbucket_port" ]]; then
  cat >>"$ZIL_CONFIG_DIR/config.yaml" <<YAML
  - host: 127.0.0.1:$bitbucket_port
    type: bitbucket
    api_url: https://127.0.0.1:$bitbucket_port/2.0
YAML
  cat >>"$ZIL_DATA_DIR/auth.yml" <<YAML
  alice@127.0.0.1:$bitbucket_port:
    token: fake-token-alice
    user: alice
YAML
  git init -q "$tmp/bitbucket-looking-glass" && cd "$tmp/bitbucket-looking-glass"
  git remote add origin "https://127.0.0.1:$bitbucket_port/alice/looking-glass.git"
  echo
  echo "A Bitbucket sandbox forge on https://127.0.0.1:$bitbucket_port, working copy in $PWD"
  run -q pr list
  run -q pr request-review 8 --reviewers bob
  run -q issue list --state all --limit 3
  run -q ci list
  run -q release list
fi
echo
echo "End of the tour. Requests the sandbox forge served: $(curl -s --cacert "$tmp/certs/ca.pem" "https://127.0.0.1:$port/_fakeforge/requests" | grep -o '"seq"' | wc -l)"
