#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, but only
# those that are missing. Safe to run again and again.
set -euo pipefail

PACKAGES=(
  cmake make g++ clang libclang-rt-dev ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libmariadb-dev libpcre2-dev libssl-dev
  mariadb-server mariadb-client
  inspircd anope
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Packages must not start system services inside CI containers (the tests run
# their own MariaDB, InspIRCd and Anope on free ports; scripts/test_*.sh).
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
