#!/usr/bin/env bash
# bench_e2e: latencies through the running demo network (scripts/zv_network.py
# --bench): IRC "-curmap 1" to its channel answer, ROUNDS/10 times (at least
# once, 31 s apart: the bot answers one "-curmap" per server every 30
# seconds), IRC "-users 1" ROUNDS times (the same road through the link, not
# limited), and an in-game ban on server 1 to "banid" on server 2 through the
# daemon ROUNDS times. Prints median and p99; asserts nothing. Builds what it
# needs first.
#
#   scripts/bench_e2e.sh [ROUNDS]     (default 20)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$root/scripts/install_deps.sh"
cmake --preset release --log-level=WARNING
cmake --build --preset release -j "${ZV_JOBS:-$(nproc)}" \
  --target zv_source_server zv_hl1_server ZelvarinIrcBot
exec "$python" "$root/scripts/zv_network.py" --build "$root/build/release" --quiet \
  --bench "${1:-20}" --deadline 900
