#!/usr/bin/env bash
# The demo: installs what is missing, builds the release preset, starts a
# private MariaDB server, loads the schema and the demo data into a fresh
# database and plays one evening on a game server (map start, joins, chat,
# staff commands, the IRC daemon's link), printing what the engine sees.
# Stops the server again by pid.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install_deps.sh"
cmake --preset release --log-level=WARNING
cmake --build --preset release -j "${ZV_JOBS:-$(nproc)}" --target zv_demo

envfile="$root/build/demo-services.env"
trap '"$root/scripts/test_mariadb.sh" stop "$envfile" >/dev/null 2>&1 || true' EXIT INT TERM
"$root/scripts/test_mariadb.sh" start "$envfile"
# shellcheck disable=SC1090
. "$envfile"
"$root/build/release/demo/zv_demo" "$root/db/demo_data.sql"
