#!/usr/bin/env bash
# The demo: the whole system on one machine. Installs what is missing,
# configures the release preset, builds only the programs it runs
# (zv_source_server and zv_hl1_server with their plug-ins, ZelvarinIrcBot;
# zv_demo for --core) and starts, on free loopback ports and each in a
# temporary folder: a private MariaDB server loaded with the schema and the
# demo rows, a private IRC network with services, the simulated Source server
# with zelvarin_source as server 1, the simulated Half-Life 1 server with
# zelvarin_mm as server 2, ZelvarinIrcBot linked to both, and a scripted IRC
# client for the staff member alice. It plays a short scene, prints what
# happens labelled by where it happened, prints a summary and stops everything
# it started, by pid (scripts/zv_network.py does the work).
#
#   scripts/demo.sh                 the scene, then everything stops
#   scripts/demo.sh --interactive   the scene, then the console of server 1
#                                   until Ctrl-C
#   scripts/demo.sh --outage [SECONDS]
#                                   a database outage instead: the database
#                                   stopped SECONDS (60) while staff ban on
#                                   both servers, then started again
#   scripts/demo.sh --core          the older demo: one evening through the
#                                   core on the in-memory engine
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

mode=network
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --core) mode=core ;;
    --interactive) args+=(--interactive) ;;
    --outage)
      seconds=60
      if [ $# -gt 1 ] && [[ "$2" =~ ^[0-9]+$ ]]; then seconds=$2; shift; fi
      args+=(--outage "$seconds") ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "unknown option $1 (see $0 --help)" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/install_deps.sh"
cmake --preset release --log-level=WARNING

if [ "$mode" = core ]; then
  cmake --build --preset release -j "${ZV_JOBS:-$(nproc)}" --target zv_demo
  envfile="$root/build/demo-services.env"
  trap '"$root/scripts/test_mariadb.sh" stop "$envfile" >/dev/null 2>&1 || true' EXIT INT TERM
  "$root/scripts/test_mariadb.sh" start "$envfile"
  # shellcheck disable=SC1090
  . "$envfile"
  "$root/build/release/demo/zv_demo" "$root/db/demo_data.sql"
  exit 0
fi

cmake --build --preset release -j "${ZV_JOBS:-$(nproc)}" \
  --target zv_source_server zv_hl1_server ZelvarinIrcBot
# The network script stops everything it started itself, also on Ctrl-C.
exec "$python" "$root/scripts/zv_network.py" --build "$root/build/release" "${args[@]}"
