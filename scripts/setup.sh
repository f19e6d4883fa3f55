#!/usr/bin/env bash
# Installs every Debian package that building, testing and running gatewright needs.
# Idempotent and non-interactive; run as root on Debian 12.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  libfyaml-dev nlohmann-json3-dev libfmt-dev libssl-dev libncurses-dev
  libutf8proc-dev libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev
  # programs gatewright runs
  git openssh-client p7zip-full coreutils passwd procps
  # end-to-end tests
  openssh-server tmux
  # the Debian package and its checks
  dpkg-dev lintian groff-base man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
