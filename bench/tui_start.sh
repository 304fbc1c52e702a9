#!/usr/bin/env bash
# Time from starting `zil` in a tmux pane to its first menu on the screen, against `gh --version`
# started the same way in the same run (the screen polled with capture-pane, every wait bounded).
# A pane that only prints a line shows the floor of the method. Everything runs in an empty
# network namespace.
set -euo pipefail
build=${1:-build/bench}
runs=${RUNS:-30}
zil=$(realpath "$build/bin/zil")
gh=$(command -v gh)
work=$(mktemp -d)
sock="zil-bench-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home"

# The server (and so every pane) lives in a namespace without network.
unshare -n tmux -L "$sock" -f /dev/null new-session -d -x 120 -y 30 -s bench "sleep 600" \; \
  set-option -g remain-on-exit on

python3 - "$sock" "$runs" "$zil" "$gh" "$work" <<'PY'
import statistics, subprocess, sys, time

sock, runs, zil, gh, work = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
home = f"{work}/home"
env = (f"env -i PATH=/usr/bin:/bin HOME={home} TERM=xterm ZIL_CONFIG_DIR={home}/.config/zil "
       f"ZIL_DATA_DIR={home}/.local/share/zil GIT_CONFIG_GLOBAL={home}/.gitconfig "
       f"GH_CONFIG_DIR={home}/.gh GH_NO_UPDATE_NOTIFIER=1 NO_COLOR=1")
cases = [
    ("zil (first menu)", f"cd {work} && {env} {zil}", "> [1] Dashboard"),
    ("gh --version", f"cd {work} && {env} {gh} --version", "gh version"),
    ("floor: printf", f"printf 'ready\\n'", "ready"),
]

def tmux(*args):
    return subprocess.run(["tmux", "-L", sock, *args], capture_output=True, text=True).stdout

def once(command, marker):
    # An idle pane with an empty screen and history before each start.
    tmux("respawn-pane", "-k", "-t", "bench", "sleep 600")
    tmux("send-keys", "-R", "-t", "bench")
    tmux("clear-history", "-t", "bench")
    if marker in tmux("capture-pane", "-p", "-t", "bench"):
        raise SystemExit("the pane was not cleared")
    start = time.perf_counter()
    tmux("respawn-pane", "-k", "-t", "bench", f"{command}; sleep 600")
    deadline = start + 10
    while time.perf_counter() < deadline:
        if marker in tmux("capture-pane", "-p", "-t", "bench"):
            return time.perf_counter() - start
    raise SystemExit(f"timed out waiting for {marker!r}:\n" + tmux("capture-pane", "-p", "-t", "bench"))

times = {name: [] for name, _, _ in cases}
for _ in range(3):  # warm-up
    for name, command, marker in cases:
        once(command, marker)
for _ in range(runs):
    for name, command, marker in cases:
        times[name].append(once(command, marker))
base = statistics.median(times["gh --version"])
for name, _, _ in cases:
    m = statistics.median(times[name])
    print(f"{name:<18} median {m*1000:7.2f} ms   ratio to gh {m/base:5.3f}")
floor = statistics.median(times["floor: printf"])
zilm = statistics.median(times["zil (first menu)"])
print(f"{'above the floor':<18} zil {(zilm-floor)*1000:.2f} ms, gh {(base-floor)*1000:.2f} ms, "
      f"ratio {(zilm-floor)/(base-floor):5.3f}")
PY
