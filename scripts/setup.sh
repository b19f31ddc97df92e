#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need (run as root).
set -euo pipefail

packages=(
  g++ cmake make ninja-build pkg-config ca-certificates tzdata python3
  nlohmann-json3-dev libcurl4-openssl-dev libseccomp-dev libssl-dev
  libcpp-httplib-dev zlib1g-dev libbrotli-dev
  libgtest-dev libbenchmark-dev
  unicode-data
  clang libclang-rt-14-dev
  tinyproxy dante-server
  nginx
  # systemd-analyze reads the package's unit (no running systemd needed; this does not make systemd
  # the init); adduser runs in the maintainer scripts' test.
  systemd adduser
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
