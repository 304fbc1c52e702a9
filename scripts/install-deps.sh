#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and the demo need.
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  # libraries
  nlohmann-json3-dev libyaml-cpp-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libssh-dev
  libsecret-1-dev libkeyutils-dev libglib2.0-dev
  libgoogle-perftools-dev google-perftools
  libsimdjson-dev libarchive-dev zlib1g-dev libdeflate-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  openssl curl hyperfine time tmux bash-completion zsh fish gh iproute2
  gnome-keyring libsecret-tools keyutils dbus dbus-user-session openssh-client
  xdg-utils python3
  # scripts/hot-code.sh
  valgrind
  # make fuzz: clang with libFuzzer and the sanitizer runtimes; llvm for symbolised reports
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
