#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Non-interactive and idempotent: a machine that has everything returns at once.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libxerces-c-dev libicu-dev libssl-dev openssl libcurl4-openssl-dev
  libnats-dev nats-server libxml2-utils libxml2-dev
  unixodbc-dev libsqliteodbc libsqlite3-dev
  openjdk-17-jdk-headless
  activemq
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
