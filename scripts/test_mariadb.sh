#!/usr/bin/env bash
# Starts or stops a private MariaDB server for the tests and the demo.
#
#   scripts/test_mariadb.sh start ENVFILE   start one, write its coordinates to ENVFILE
#   scripts/test_mariadb.sh stop  ENVFILE   stop the one ENVFILE describes (by pid)
#   scripts/test_mariadb.sh halt  ENVFILE   stop it by pid and keep its data (a database outage)
#   scripts/test_mariadb.sh resume ENVFILE  start a halted one again: same data, port and socket
#
# The server has its own data directory in a temporary folder, its own socket,
# pid file, temporary-table folder and secure-file folder there, and a free TCP
# port on 127.0.0.1: servers started side by side share nothing (a server's
# start-up removes the "#sql*" files it finds in its temporary folder).
# Server settings stay stock (strict mode included): our code must work on a
# server nobody tuned for it.
# ENVFILE is a shell fragment with ZV_TEST_MYSQL_* variables and MYSQL_TCP_PORT,
# which the MySQL client library uses as its default port.
set -euo pipefail

cmd=${1:-}
envfile=${2:-}
if [ -z "$cmd" ] || [ -z "$envfile" ]; then
  echo "usage: $0 start|stop|halt|resume ENVFILE" >&2
  exit 2
fi

free_port() {
  python3 - <<'PY' 2>/dev/null || echo $(( 20000 + RANDOM % 20000 ))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# shellcheck source=scripts/test_services_common.sh
. "$(dirname "$0")/test_services_common.sh"

user_opt=()
if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi

# Runs the server on $dir and $port in the background and waits until it
# answers on its socket; sets $pid.
launch() {
  "$server" --no-defaults "${user_opt[@]}" --datadir="$dir/data" \
      --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
      --tmpdir="$dir/tmp" --secure-file-priv="$dir/files" \
      --bind-address=127.0.0.1 --port="$port" --skip-name-resolve \
      --log-error="$dir/error.log" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    if "$client" --no-defaults -uroot --socket="$dir/mysqld.sock" -e 'SELECT 1' >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "MariaDB did not start:" >&2; cat "$dir/error.log" >&2; pid=""; exit 1
    fi
    sleep 0.1
  done
  echo "MariaDB did not answer in 20 s" >&2; cat "$dir/error.log" >&2
  kill -9 "$pid" 2>/dev/null || true; pid=""; exit 1
}

# Stops the server of the sourced ENVFILE by its pid (SIGTERM, then after
# 10 s SIGKILL).
halt_server() {
  if [ -n "${ZV_TEST_MYSQL_PID:-}" ] && kill -0 "$ZV_TEST_MYSQL_PID" 2>/dev/null; then
    kill "$ZV_TEST_MYSQL_PID"
    for _ in $(seq 1 100); do
      kill -0 "$ZV_TEST_MYSQL_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$ZV_TEST_MYSQL_PID" 2>/dev/null || true
  fi
}

write_envfile() {
  mkdir -p "$(dirname "$envfile")"
  cat >"$envfile.tmp" <<ENV
export ZV_TEST_MYSQL_DIR='$dir'
export ZV_TEST_MYSQL_PID='$pid'
export ZV_TEST_MYSQL_HOST='127.0.0.1'
export ZV_TEST_MYSQL_PORT='$port'
export ZV_TEST_MYSQL_SOCKET='$dir/mysqld.sock'
export ZV_TEST_MYSQL_USER='zvtest'
export ZV_TEST_MYSQL_PASSWORD='zvtest-pw'
export ZV_TEST_MYSQL_CLIENT='$client'
export MYSQL_TCP_PORT='$port'
ENV
  mv "$envfile.tmp" "$envfile"
}

case "$cmd" in
start)
  server=$(find_bin mariadbd mysqld) || { echo "mariadbd not found" >&2; exit 1; }
  installdb=$(find_bin mariadb-install-db mysql_install_db) || { echo "mariadb-install-db not found" >&2; exit 1; }
  client=$(find_bin mariadb mysql) || { echo "mariadb client not found" >&2; exit 1; }
  dir=$(mktemp -d /tmp/zv-mariadb.XXXXXX)
  pid=""
  # A start that fails stops what it started and leaves no folder behind.
  trap 'if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT
  chmod 755 "$dir"
  mkdir -m 700 "$dir/tmp" "$dir/files"
  port=$(free_port)
  "$installdb" --no-defaults "${user_opt[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
    cat "$dir/install.log" >&2; exit 1; }
  launch
  "$client" --no-defaults -uroot --socket="$dir/mysqld.sock" -e "
    CREATE USER 'zvtest'@'127.0.0.1' IDENTIFIED BY 'zvtest-pw';
    GRANT ALL PRIVILEGES ON *.* TO 'zvtest'@'127.0.0.1';
    FLUSH PRIVILEGES;" || { echo "could not create the test user" >&2; exit 1; }
  write_envfile
  trap - EXIT
  echo "MariaDB $pid listening on 127.0.0.1:$port ($dir)"
  ;;
halt)
  [ -f "$envfile" ] || { echo "no server in $envfile" >&2; exit 1; }
  # shellcheck disable=SC1090
  . "$envfile"
  halt_server
  echo "MariaDB $ZV_TEST_MYSQL_PID stopped; its data stays in $ZV_TEST_MYSQL_DIR"
  ;;
resume)
  [ -f "$envfile" ] || { echo "no server in $envfile" >&2; exit 1; }
  # shellcheck disable=SC1090
  . "$envfile"
  if kill -0 "$ZV_TEST_MYSQL_PID" 2>/dev/null; then
    echo "MariaDB $ZV_TEST_MYSQL_PID is running" >&2; exit 1
  fi
  server=$(find_bin mariadbd mysqld) || { echo "mariadbd not found" >&2; exit 1; }
  client=$ZV_TEST_MYSQL_CLIENT
  dir=$ZV_TEST_MYSQL_DIR
  port=$ZV_TEST_MYSQL_PORT
  launch
  write_envfile
  echo "MariaDB $pid listening again on 127.0.0.1:$port ($dir)"
  ;;
stop)
  [ -f "$envfile" ] || exit 0
  # shellcheck disable=SC1090
  . "$envfile"
  halt_server
  case "${ZV_TEST_MYSQL_DIR:-}" in
    /tmp/zv-mariadb.*) rm -rf "$ZV_TEST_MYSQL_DIR" ;;
  esac
  rm -f "$envfile"
  ;;
*)
  echo "usage: $0 start|stop|halt|resume ENVFILE" >&2; exit 2 ;;
esac
