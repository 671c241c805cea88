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

# A name without ":ARCH" means the machine's own architecture: an installed
# package of another architecture with the same name (say the i386 one) does
# not count. Architecture-independent packages are installed as ":all".
native=$(dpkg --print-architecture)
installed() {
  local p=$1 q
  local queries=("$p")
  [[ "$p" == *:* ]] || queries=("$p:$native" "$p:all")
  for q in "${queries[@]}"; do
    if dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "install ok installed"; then
      return 0
    fi
  done
  return 1
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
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
