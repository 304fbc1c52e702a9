#!/usr/bin/env bash
# A short tour of zil. Runs offline: nothing here contacts a network host.
set -uo pipefail
zil=${1:-build/release/bin/zil}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp ZIL_CONFIG_DIR=$tmp/config ZIL_DATA_DIR=$tmp/data GIT_CONFIG_GLOBAL=$tmp/gitconfig

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }
run() { step "zil $*"; "$zil" "$@"; local rc=$?; printf '(exit status %d)\n' "$rc"; }

run version
run --help
step "zil completion bash | head -n 12"
"$zil" completion bash | head -n 12
step "source <(zil completion bash); complete the words 'zil comp'"
bash --norc -c "source <(\"$zil\" completion bash); COMP_WORDS=(zil comp); COMP_CWORD=1; _zil; echo \"\${COMPREPLY[@]}\""
run issues ls --bogus-flag
run -o json completion tcsh
echo
echo "The tour ends here; the forge commands arrive with the sandbox forge."
