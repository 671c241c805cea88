#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, but only
# those that are missing. Safe to run again and again.
#
# The i386 build of the Half-Life 1 plug-in (preset release-i386) needs the
# multilib compiler, the i386 architecture with its libraries, and qemu-user,
# which runs the i386 test programs where the kernel cannot. MariaDB's i386
# development package cannot be installed beside the amd64 one (it would
# remove it): it is downloaded and unpacked into build/deps-i386/mariadb,
# and only its client library, libmariadb3:i386, is installed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

PACKAGES=(
  cmake make g++ clang libclang-rt-dev ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libmariadb-dev libpcre2-dev libssl-dev
  mariadb-server mariadb-client
  inspircd anope
  # The IRC network's test across midnight runs it on an accelerated clock.
  faketime
  # The i386 build.
  g++-multilib qemu-user binutils
  libmariadb3:i386 libpcre2-dev:i386 libssl-dev:i386 libgtest-dev:i386 libgmock-dev:i386
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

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

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  # Packages must not start system services inside CI containers (the tests
  # run their own MariaDB, InspIRCd and Anope on free ports; scripts/test_*.sh).
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# MariaDB's i386 headers, of the same version as the installed i386 client
# library, unpacked into the build folder.
mariadb_dir="$root/build/deps-i386/mariadb"
version=$(dpkg-query -W -f='${Version}' libmariadb3:i386)
if [ ! -f "$mariadb_dir/usr/include/mariadb/mysql.h" ] || [ "$(cat "$mariadb_dir/version" 2>/dev/null)" != "$version" ]; then
  echo "Unpacking libmariadb-dev:i386 $version into $mariadb_dir"
  download=$(mktemp -d)
  chmod 755 "$download"
  if ! (cd "$download" && apt-get download -qq "libmariadb-dev:i386=$version" >/dev/null 2>&1); then
    $SUDO apt-get update -qq
    (cd "$download" && apt-get download -qq "libmariadb-dev:i386=$version")
  fi
  rm -rf "$mariadb_dir"
  mkdir -p "$mariadb_dir"
  dpkg-deb -x "$download"/libmariadb-dev_*_i386.deb "$mariadb_dir"
  echo "$version" > "$mariadb_dir/version"
  rm -rf "$download"
fi
