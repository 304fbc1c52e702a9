#!/usr/bin/env bash
# Writes cmake/hot-text.ld, the list of zil's functions that everyday commands run, which the
# linker gathers at the front of zil's code. The kernel maps a program's code into the process in
# 64 kB windows around each page it runs, so a listing whose code lies scattered over the binary
# keeps most of its 4.7 MB resident; gathered, the windows it touches hold little else.
#
# Runs the commands below under callgrind (valgrind) against every kind of the sandbox forge, in a
# private network namespace with only loopback, and records each function of zil they run. Run it
# after larger changes with a release build; a function missing from the list costs memory, never
# correctness, and names that no longer exist are ignored by the linker.
# Usage: scripts/hot-code.sh [BUILD_DIR]   (default build/bench)
source "$(dirname "$0")/../bench/forge_sandbox.sh" "${1:-build/bench}" --generate-issues 300

out=$tmp/callgrind
mkdir -p "$out" "$tmp/home"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; cleanup' EXIT

# start_forge KIND: a second sandbox forge of that kind over the same fixture, at hosts[KIND].
declare -A hosts=([github]=$host)
start_forge() {
  "$build/bin/fakeforge" --kind "$1" --cert "$tmp/certs/server.pem" --key "$tmp/certs/server.key" \
    --fixture "$src/tools/fakeforge/fixtures/github.json" --generate-issues 300 >"$tmp/$1.out" 2>"$tmp/$1.err" &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q 'listening on' "$tmp/$1.out" && break; sleep 0.05; done
  local port
  port=$(grep -o '[0-9]*$' "$tmp/$1.out" || true)
  if [[ -z "$port" ]]; then echo "the $1 sandbox forge did not start" >&2; cat "$tmp/$1.err" >&2; exit 1; fi
  hosts[$1]=127.0.0.1:$port
}
for kind in gitlab gitea bitbucket; do start_forge "$kind"; done

# One user with alice's token for every forge, each configured as its kind.
export HOME=$tmp/home ZIL_CONFIG_DIR=$tmp/home/.config/zil ZIL_DATA_DIR=$tmp/home/.local/share/zil
export GIT_CONFIG_GLOBAL=$tmp/home/.gitconfig GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1 ZIL_NATIVE_CLI=off
unset ZIL_TOKEN GITHUB_TOKEN GH_TOKEN GITLAB_TOKEN GITEA_TOKEN BITBUCKET_TOKEN
mkdir -p "$ZIL_CONFIG_DIR" "$ZIL_DATA_DIR"
{
  echo 'platforms:'
  printf '  - host: %s\n    type: github\n    api_url: https://%s/api/v3\n' "$host" "$host"
  printf '  - host: %s\n    type: gitlab\n' "${hosts[gitlab]}"
  printf '  - host: %s\n    type: gitea\n    api_url: https://%s/api/v1\n' "${hosts[gitea]}" "${hosts[gitea]}"
  printf '  - host: %s\n    type: bitbucket\n' "${hosts[bitbucket]}"
} >"$ZIL_CONFIG_DIR/config.yaml"
(
  umask 077
  echo 'hosts:'
  for kind in github gitlab gitea bitbucket; do
    printf '  %s:\n    token: fake-token-alice\n    user: alice\n    protocol: https\n    platform: %s\n' \
      "${hosts[$kind]}" "$kind"
  done
) >"$ZIL_DATA_DIR/auth.yml"

# traced ARGS...: one zil command under callgrind in the current working copy; a failing command is
# reported (its code still counts: error paths run too).
traced() {
  valgrind -q --tool=callgrind --demangle=no --callgrind-out-file="$out/cg.$(date +%s%N)" \
    "$build/bin/zil" "$@" >/dev/null 2>>"$tmp/zil.err" || echo "  (failed: zil $*)"
}

for kind in github gitlab gitea bitbucket; do
  echo "== $kind"
  git init -q "$tmp/wc-$kind" && git -C "$tmp/wc-$kind" remote add origin "https://${hosts[$kind]}/alice/looking-glass.git"
  cd "$tmp/wc-$kind"
  traced issue list
  traced issue list -s all -l 300 -o json
  traced issue list -s all -l 300
  traced pr list
  traced pr list -o json
  traced issue view 1
  traced pr view 4
  traced repo view
done
echo "== without a forge"
cd "$tmp/wc-github"
traced --version
traced --help
traced auth status
printf 'protocol=https\nhost=%s\n\n' "$host" | traced auth git-credential get

nm --defined-only "$build/bin/zil" >"$tmp/symbols"
python3 - "$tmp/symbols" "$src/cmake/hot-text.ld" "$out"/cg.* <<'PY'
import collections, re, sys
symbols, target, runs = sys.argv[1], sys.argv[2], sys.argv[3:]

# Functions of zil, with the number of commands that ran each. Names are declared once per file as
# "(id) name" and later referred to by "(id)"; "'2" and the like mark recursion depths. Valgrind
# places code outside the ".text" section in no object ("???"), which is where the functions
# gathered by the previous list are.
runs_of = collections.Counter()
for path in runs:
    objects, functions, current, ran = {}, {}, None, set()
    for line in open(path, errors="replace"):
        m = re.match(r"(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        kind, key, name = m.groups()
        table = objects if kind.endswith("ob") else functions
        if name:
            table[key] = name
        if kind == "ob":
            current = objects[key]
        elif kind == "fn" and (current.endswith("/bin/zil") or current == "???"):
            ran.add(functions[key].split("'")[0])
    runs_of.update(ran)

# Constructors and destructors have aliases (C1/C2, D1/D2) and the section carries one of the
# names, so every name at a function's address is listed.
at, address = collections.defaultdict(list), {}
for line in open(symbols):
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tTwW":
        at[parts[0]].append(parts[2])
        address[parts[2]] = parts[0]
# What every command runs comes first, what one forge's commands run last; the order is
# deterministic, so that the list changes only where the code did.
names = {}  # in order, each once
for name in sorted(runs_of, key=lambda n: (-runs_of[n], n)):
    for alias in at.get(address.get(name), []):
        if alias != "main" and not alias.startswith("_GLOBAL__sub_I_"):  # in .text.startup
            names.setdefault(alias)

with open(target, "w") as f:
    f.write("/* Written by scripts/hot-code.sh: the functions everyday commands run, gathered at the\n"
            "   front of zil's code (with -ffunction-sections each one is a section of its own).\n"
            "   The start-up code comes first. */\n"
            "SECTIONS\n{\n  .text.hot :\n  {\n    *(.text.startup .text.startup.*)\n")
    for name in names:
        f.write(f"    *(.text.{name})\n")
    f.write("  }\n}\nINSERT BEFORE .text;\n")
print(f"{len(runs_of)} functions run, {len(names)} names written to {target}")
PY
