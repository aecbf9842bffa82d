#!/usr/bin/env bash
# Installs what the hub and its tests need from Debian's packages. Safe to run again: it only
# asks apt when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libfmt-dev libspdlog-dev nlohmann-json3-dev libasio-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev
  libcurl4-openssl-dev libpng-dev python3 openssl
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
