# Sourced by the forge benchmarks: re-executes the calling script in a private network namespace
# with only the loopback interface up (nothing can reach or resolve another host), then starts
# the sandbox forge with a throw-away certificate authority and sets build, src, tmp, host, api
# and SSL_CERT_FILE. The forge and tmp are removed on exit.
# Usage: source bench/forge_sandbox.sh BUILD_DIR [fakeforge arguments...]
set -euo pipefail
build=$(realpath "${1:-build/bench}")
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ -z "${ZIL_BENCH_NETNS:-}" ]]; then
  exec env ZIL_BENCH_NETNS=1 unshare -n "$0" "$build"
fi
ip link set lo up

tmp=$(mktemp -d)
forge_pid=
cleanup() {
  if [[ -n "$forge_pid" ]]; then kill "$forge_pid" 2>/dev/null || true; wait "$forge_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$src/scripts/make-test-certs.sh" "$tmp/certs" >/dev/null 2>&1
"$build/bin/fakeforge" --kind github --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
  --fixture "$src/tools/fakeforge/fixtures/github.json" "${@:2}" >"$tmp/forge.out" 2>"$tmp/forge.err" &
forge_pid=$!
for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/forge.out" && break; sleep 0.05; done
port=$(grep -o '[0-9]*$' "$tmp/forge.out")
if [[ -z "$port" ]]; then echo "the sandbox forge did not start" >&2; cat "$tmp/forge.err" >&2; exit 1; fi
host=127.0.0.1:$port
api=https://$host/api/v3
export SSL_CERT_FILE=$tmp/certs/ca.pem
