# Sourced by the GitLab benchmarks after bench/forge_sandbox.sh (which runs the GitHub kind for the
# gh baseline): starts a second sandbox forge of the GitLab kind over the same fixture, and sets up
# a fresh user whose working copy's origin is that forge, configured as a GitLab host, with alice's
# token in the auth store. Sets glhost and gltmp; the forge goes with the others on exit.
# Usage: set -- [fakeforge arguments...]; source bench/gitlab_sandbox.sh
"$build/bin/fakeforge" --kind gitlab --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --fixture "$src/tools/fakeforge/fixtures/github.json" "$@" >"$tmp/gitlab.out" 2>"$tmp/gitlab.err" &
gitlab_pid=$!
trap 'kill "$gitlab_pid" 2>/dev/null || true; wait "$gitlab_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/gitlab.out" && break; sleep 0.05; done
glport=$(grep -o '[0-9]*$' "$tmp/gitlab.out" || true)
if [[ -z "$glport" ]]; then echo "the GitLab sandbox forge did not start" >&2; cat "$tmp/gitlab.err" >&2; exit 1; fi
glhost=127.0.0.1:$glport

export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN GITLAB_TOKEN
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
printf 'platforms:\n  - host: %s\n    type: gitlab\n' "$glhost" >"$ZIL_CONFIG_DIR/config.yaml"
(umask 077 && printf 'hosts:\n  %s:\n    token: %s\n    user: alice\n    protocol: https\n    platform: gitlab\n' \
  "$glhost" fake-token-alice >"$ZIL_DATA_DIR/auth.yml")
# gh: the GitHub kind as an enterprise host, configuration in the temp dir.
export GH_CONFIG_DIR=$tmp/gh GH_NO_UPDATE_NOTIFIER=1 GH_PROMPT_DISABLED=1 GH_HOST=$host
export GH_ENTERPRISE_TOKEN=fake-token-alice
git init -q "$tmp/wc" && git -C "$tmp/wc" remote add origin "https://$glhost/alice/looking-glass.git"
# curl reads the token from a file, never from its argument list.
printf 'header = "PRIVATE-TOKEN: %s"\nheader = "Accept: application/json"\nsilent\nfail\ncompressed\n' \
  fake-token-alice >"$tmp/gitlab-auth.curl"
glctl() { curl -s --cacert "$SSL_CERT_FILE" "https://$glhost/_fakeforge/$1" "${@:2}"; }
# The forge's request log since the last reset, as a curl configuration fetching the same URLs.
logged_urls() {
  glctl requests | python3 -c '
import json, sys
for e in json.load(sys.stdin):
    q = "?" + e["query"] if e.get("query") else ""
    print("url = \"https://%s%s%s\"\noutput = /dev/null" % (sys.argv[1], e["path"], q))' "$glhost"
}
cd "$tmp/wc"
