#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, but only
# those that are missing. Safe to run again and again.
#
#   scripts/install_deps.sh [--i386]
#
# The i386 build of the Half-Life 1 plug-in (preset release-i386) needs the
# multilib compiler, the i386 architecture with its libraries, and qemu-user,
# which runs the i386 test programs where the kernel cannot. MariaDB's i386
# development package cannot be installed beside the amd64 one (it would
# remove it): with --i386, for that preset only, it is downloaded and
# unpacked into build/deps-i386/mariadb, and only its client library,
# libmariadb3:i386, is installed.
#
# The package servers are asked only for what is missing: when a package is
# missing, the package lists are updated and the missing packages installed
# (through sudo when not root); with --i386, when build/deps-i386/mariadb does
# not hold the headers of the installed libmariadb3:i386's version, that
# version of libmariadb-dev:i386 is downloaded (no sudo), the lists updated
# first only when they do not name it. Otherwise nothing is fetched.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

i386=0
for arg in "$@"; do
  case $arg in
    --i386) i386=1 ;;
    *) echo "usage: $0 [--i386]" >&2; exit 2 ;;
  esac
done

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

# The package lists are updated once at most, and only for something missing.
lists_updated=0
update_lists() {
  if [ "$lists_updated" -eq 0 ]; then
    $SUDO apt-get update -qq
    lists_updated=1
  fi
}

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
  update_lists
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$i386" -eq 1 ] || exit 0

# MariaDB's i386 headers, of the same version as the installed i386 client
# library, unpacked into the build folder.
mariadb_dir="$root/build/deps-i386/mariadb"
version=$(dpkg-query -W -f='${Version}' libmariadb3:i386)
if [ ! -f "$mariadb_dir/usr/include/mariadb/mysql.h" ] || [ "$(cat "$mariadb_dir/version" 2>/dev/null)" != "$version" ]; then
  echo "Unpacking libmariadb-dev:i386 $version into $mariadb_dir"
  # apt-cache shows nothing (and ends with status 0) for a version the lists lack.
  if [ -z "$(apt-cache show "libmariadb-dev:i386=$version" 2>/dev/null)" ]; then
    echo "The package lists do not name libmariadb-dev:i386 $version: updating them"
    update_lists
  fi
  download=$(mktemp -d)
  chmod 755 "$download"
  (cd "$download" && apt-get download -qq "libmariadb-dev:i386=$version")
  rm -rf "$mariadb_dir"
  mkdir -p "$mariadb_dir"
  dpkg-deb -x "$download"/libmariadb-dev_*_i386.deb "$mariadb_dir"
  echo "$version" > "$mariadb_dir/version"
  rm -rf "$download"
fi
