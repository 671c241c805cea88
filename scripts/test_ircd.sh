#!/usr/bin/env bash
# Starts or stops a private IRC network for the tests and the demo: one IRC
# server (InspIRCd 3) and IRC services (Anope 2.0) linked to it.
#
#   scripts/test_ircd.sh start ENVFILE        start both, write their coordinates to ENVFILE
#   scripts/test_ircd.sh start-plain ENVFILE  the same network without IRCv3 capabilities
#   scripts/test_ircd.sh stop  ENVFILE        stop the ones ENVFILE describes (by pid)
#   scripts/test_ircd.sh selftest             start, run scripts/test_ircd_selftest.py, stop
#
# Each program has its own folder in one temporary folder and listens only on
# free ports of 127.0.0.1; the server link uses a password made at start.
# Settings are stock except what repeated loopback test clients need:
#  - NickServ: forceemail no, regdelay 0, no mail at all, so a client can
#    "REGISTER <password> [<email>]" right after 001;
#  - OperServ session limit 500 instead of 3 clients per host (the fourth
#    loopback client would be killed and the host banned for 30 minutes);
#  - the server's connect class: 500 clients per host, loose command-rate and
#    buffer limits, no host name lookups; no ident, no throttling, no SSL;
#  - the server offers the IRCv3 capabilities that report accounts
#    (modules cap, ircv3 and ircv3_accounttag: account-notify, extended-join,
#    account-tag). "start-plain" leaves them out: a network whose clients
#    learn accounts only through WHOIS.
# InspIRCd refuses to run as root, so as root both run as "nobody".
# ENVFILE is a shell fragment exporting ZV_IRC_HOST and ZV_IRC_PORT (where
# clients connect), ZV_IRC_SERVER_NAME, ZV_IRC_NETWORK, ZV_IRC_NICKSERV and
# ZV_IRC_CHANSERV (names the network shows), ZV_IRC_SERVICES_NAME, the pids
# ZV_IRC_PID and ZV_IRC_SERVICES_PID, ZV_IRC_SERVICES_LINK_PORT, ZV_IRC_DIR
# and ZV_IRC_LOG (the IRC server's log). For "start-plain" every name begins
# with ZV_IRC_PLAIN_ instead (ZV_IRC_PLAIN_HOST, ...), so that both networks
# can be described in one environment.
# ZV_IRC_FAKETIME, when set, is a faketime clock both daemons run on (package
# faketime), for example "@2026-12-14 23:53:00 x10": the clock starts at that
# time when each daemon starts and runs ten times as fast. The test of the
# network across midnight uses it; this script's own probes keep the real
# clock.
# InspIRCd completes a client's registration on its once-a-second tick: a
# client waits up to a second for 001, so tests connect their clients side by
# side rather than one after another.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}
envfile=${2:-}
# The system interpreter starts fastest (version-manager shims can take seconds).
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
usage() { echo "usage: $0 start|start-plain|stop ENVFILE | selftest" >&2; exit 2; }
[ -n "$cmd" ] || usage

# Prints two distinct free ports of 127.0.0.1.
free_ports() {
  "$python" - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
for s in socks:
    s.close()
PY
}

# shellcheck source=scripts/test_services_common.sh
. "$(dirname "$0")/test_services_common.sh"

random_text() {
  od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'
}

# Stops the processes given as PID NAME pairs, together: each only while it
# still runs the program NAME (a recycled pid belongs to someone else). Both
# daemons take a second or two to notice SIGTERM; SIGKILL after 5 s.
stop_pids() {
  local pids=() pid cmdline
  while [ $# -ge 2 ]; do
    pid=$1
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
      if [[ $cmdline == *"$2"* ]]; then
        kill "$pid" 2>/dev/null && pids+=("$pid")
      fi
    fi
    shift 2
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  for _ in $(seq 1 50); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 1 ] || return 0
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
}

# probe HOST PORT WHAT SECONDS PID: waits until HOST:PORT listens (WHAT
# "listen") or until a client there sees the nick WHAT on the network. Gives up
# after SECONDS or when the process PID has ended. Exit status 0 when ready.
probe() {
  "$python" - "$@" <<'PY'
import os, socket, sys, time
host, port, what, timeout = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
watched = int(sys.argv[5])
deadline = time.monotonic() + timeout

def watched_alive():
    try:
        os.kill(watched, 0)
        return True
    except OSError as e:
        return e.errno == 1  # EPERM: alive under another user

def lines(sock):
    buf = b""
    while True:
        data = sock.recv(4096)
        if not data:
            return
        buf += data
        while b"\r\n" in buf:
            line, buf = buf.split(b"\r\n", 1)
            yield line.decode("utf-8", "replace")

while time.monotonic() < deadline and watched_alive():
    try:
        with socket.create_connection((host, port), timeout=1) as s:
            if what == "listen":
                sys.exit(0)
            s.settimeout(max(0.5, deadline - time.monotonic()))
            nick = "zvprobe%d" % os.getpid()
            s.sendall(("NICK %s\r\nUSER zvprobe 0 * :probe\r\n" % nick).encode())
            for line in lines(s):
                if time.monotonic() >= deadline or not watched_alive():
                    break
                words = line.split(" ")
                if words[0] == "PING":
                    s.sendall(("PONG " + " ".join(words[1:]) + "\r\n").encode())
                elif len(words) > 1 and words[1] in ("001", "303"):
                    if words[1] == "303" and line.split(" :", 1)[-1].strip().lower() == what.lower():
                        s.sendall(b"QUIT\r\n")
                        sys.exit(0)
                    time.sleep(0.05)
                    s.sendall(("ISON " + what + "\r\n").encode())
                elif len(words) > 1 and words[1] in ("433", "ERROR"):
                    break
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
PY
}

start() {
  local ircv3=$1 prefix=ZV_IRC
  [ "$ircv3" = yes ] || prefix=ZV_IRC_PLAIN
  # A network left behind under the same ENVFILE would lose its pids.
  [ ! -f "$envfile" ] || stop
  local ircd services
  ircd=$(find_bin inspircd) || { echo "inspircd not found" >&2; exit 1; }
  services=$(find_bin anope) || { echo "anope not found" >&2; exit 1; }

  local port linkport password
  # Globals: the EXIT trap runs after this function's locals are gone.
  ircd_pid="" services_pid=""
  dir=$(mktemp -d /tmp/zv-ircd.XXXXXX)
  chmod 700 "$dir"
  # Whatever stops the start half-way leaves nothing behind.
  trap 'stop_pids "$services_pid" anope "$ircd_pid" inspircd; rm -rf "$dir"' EXIT
  fail() {
    echo "$1" >&2
    for f in "$dir/inspircd/ircd.log" "$dir/inspircd/stdout.log" "$dir/anope/stdout.log"; do
      [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
    done
    exit 1
  }
  read -r port linkport < <(free_ports) || true
  [ -n "$linkport" ] || fail "no free ports found"
  password=$(random_text 16)
  local server_name=irc.zv.test services_name=services.zv.test network=ZvTestNet
  # Anope's flat-file database moves yesterday's file into db/backups at its
  # first save of each day, whatever keepbackups says, and quits when it
  # cannot: without that folder the services would end at the first save
  # after midnight.
  mkdir -p "$dir/inspircd" "$dir/anope/conf" "$dir/anope/db/backups" "$dir/anope/logs"

  # --- InspIRCd ----------------------------------------------------------
  printf 'Private IRC network for the Zelvarin tests.\n' >"$dir/inspircd/motd"
  cat >"$dir/inspircd/inspircd.conf" <<CONF
<server name="$server_name" description="Zelvarin test server" network="$network">
<admin name="Zelvarin tests" nick="zvtest" email="zvtest@localhost">
<bind address="127.0.0.1" port="$port" type="clients">
<bind address="127.0.0.1" port="$linkport" type="servers">
<connect name="main" allow="*"
         timeout="60" pingfreq="120"
         localmax="500" globalmax="500"
         threshold="1000" commandrate="1000000"
         recvq="65536" softsendq="65536" hardsendq="1048576"
         resolvehostnames="no" useident="no" motd="motd">
<files motd="$dir/inspircd/motd">
<pid file="$dir/inspircd/inspircd.pid">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="$dir/inspircd/ircd.log">
<dns timeout="1">
<options allowcoreunload="no">
<module name="md5">
<module name="cloaking">
<cloak mode="half" key="$(random_text 24)" prefix="zv-">
<module name="hidechans">
<module name="services_account">
<module name="svshold">
<module name="chghost">
<module name="chgident">
<module name="chgname">
<module name="topiclock">
$([ "$ircv3" = yes ] && printf '%s\n' '<module name="cap">' '<module name="ircv3">' \
    '<ircv3 accountnotify="yes" awaynotify="no" extendedjoin="yes">' '<module name="ircv3_accounttag">')
<module name="spanningtree">
<link name="$services_name" ipaddr="127.0.0.1" port="$linkport" allowmask="127.0.0.1/32"
      sendpass="$password" recvpass="$password" timeout="10s">
<uline server="$services_name" silent="yes">
CONF

  # --- Anope ---------------------------------------------------------------
  # The stock per-service files, with the few settings the tests need.
  # /etc/anope is readable by root and group irc only; others get the same
  # files from the package's examples.
  local f src=/etc/anope suffix=.conf
  if [ ! -r "$src/nickserv.conf" ]; then
    src=/usr/share/doc/anope/examples suffix=.example.conf
    [ -r "$src/nickserv$suffix" ] ||
      fail "cannot read the stock Anope configuration (/etc/anope: root or group irc only)"
  fi
  for f in botserv chanserv global hostserv memoserv modules nickserv operserv; do
    cp "$src/$f$suffix" "$dir/anope/conf/$f.conf"
  done
  printf 'Private IRC network for the Zelvarin tests.\n' >"$dir/anope/conf/services.motd"
  patch_conf() {  # FILE KEY VALUE: set every uncommented "KEY = ..." line
    local file=$dir/anope/conf/$1
    grep -Eq "^[[:space:]]*$2[[:space:]]*=" "$file" || fail "no '$2' in the stock Anope $1"
    sed -i -E "s|^([[:space:]]*$2[[:space:]]*=[[:space:]]*).*$|\\1$3|" "$file"
  }
  patch_conf nickserv.conf forceemail no
  patch_conf nickserv.conf regdelay 0
  patch_conf operserv.conf defaultsessionlimit 500
  patch_conf operserv.conf maxsessionlimit 1000
  cat >"$dir/anope/conf/services.conf" <<CONF
define { name = "services.host"; value = "$services_name" }
uplink
{
	host = "127.0.0.1"
	ipv6 = no
	ssl = no
	port = $linkport
	password = "$password"
}
serverinfo
{
	name = "$services_name"
	description = "Zelvarin test services"
	pid = "$dir/anope/anope.pid"
	motd = "$dir/anope/conf/services.motd"
}
module
{
	name = "inspircd3"
	use_server_side_mlock = yes
	use_server_side_topiclock = yes
}
networkinfo
{
	networkname = "$network"
	nicklen = 31
	userlen = 10
	hostlen = 64
	chanlen = 32
	modelistsize = 100
	vhost_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"
	allow_undotted_vhosts = false
	disallow_start_or_end = ".-"
}
options
{
	casemap = "rfc1459"
	seed = $(( (RANDOM << 15) | RANDOM ))
	strictpasswords = yes
	badpasslimit = 5
	badpasstimeout = 1h
	updatetimeout = 5m
	expiretimeout = 30m
	readtimeout = 5s
	warningtimeout = 4h
	timeoutcheck = 3s
	retrywait = 2s
	hideprivilegedcommands = yes
	hideregisteredcommands = yes
}
include { type = "file"; name = "botserv.conf" }
include { type = "file"; name = "chanserv.conf" }
include { type = "file"; name = "global.conf" }
include { type = "file"; name = "hostserv.conf" }
include { type = "file"; name = "memoserv.conf" }
include { type = "file"; name = "nickserv.conf" }
include { type = "file"; name = "operserv.conf" }
log
{
	target = "services.log"
	bot = "Global"
	logage = 1
	admin = "*"
	servers = "*"
	users = "connect disconnect nick"
	other = "*"
	rawio = no
	debug = no
}
mail { usemail = no }
module
{
	name = "db_flatfile"
	database = "anope.db"
	/* One daily backup at most: 0 would keep every day's. */
	keepbackups = 1
	fork = no
}
module { name = "enc_sha256" }
include { type = "file"; name = "modules.conf" }
CONF

  # --- Run ---------------------------------------------------------------
  local as_user=() clock=() lib
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$dir"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  fi
  if [ -n "${ZV_IRC_FAKETIME:-}" ]; then
    # The library itself rather than the faketime program, so that the pids
    # are the daemons'.
    lib=$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketime\.so\.1$' | head -n 1) ||
      fail "ZV_IRC_FAKETIME is set, but faketime is not installed"
    clock=(env "LD_PRELOAD=$lib" "FAKETIME=$ZV_IRC_FAKETIME")
  fi
  (cd "$dir" && exec "${as_user[@]}" "${clock[@]}" "$ircd" --config="$dir/inspircd/inspircd.conf" --nofork) \
      </dev/null >"$dir/inspircd/stdout.log" 2>&1 &
  ircd_pid=$!
  # Anope tries its uplink once at start and then only after retrywait: start
  # it when the server port listens.
  probe 127.0.0.1 "$linkport" listen 10 "$ircd_pid" || fail "InspIRCd did not start:"
  (cd "$dir/anope" && exec "${as_user[@]}" "${clock[@]}" "$services" --nofork \
      --confdir="$dir/anope/conf" --dbdir="$dir/anope/db" --logdir="$dir/anope/logs" \
      --modulesdir=/usr/lib/anope --localedir=/usr/share/anope/locale) \
      </dev/null >"$dir/anope/stdout.log" 2>&1 &
  services_pid=$!
  probe 127.0.0.1 "$port" NickServ 20 "$services_pid" || fail "Anope did not link to InspIRCd:"

  mkdir -p "$(dirname "$envfile")"
  cat >"$envfile" <<ENV
export ${prefix}_DIR='$dir'
export ${prefix}_HOST='127.0.0.1'
export ${prefix}_PORT='$port'
export ${prefix}_PID='$ircd_pid'
export ${prefix}_SERVER_NAME='$server_name'
export ${prefix}_NETWORK='$network'
export ${prefix}_LOG='$dir/inspircd/ircd.log'
export ${prefix}_SERVICES_NAME='$services_name'
export ${prefix}_SERVICES_PID='$services_pid'
export ${prefix}_SERVICES_LINK_PORT='$linkport'
export ${prefix}_NICKSERV='NickServ'
export ${prefix}_CHANSERV='ChanServ'
ENV
  trap - EXIT
  local what="IRC network"
  [ "$ircv3" = yes ] || what="IRC network without IRCv3 capabilities"
  echo "$what: InspIRCd $ircd_pid on 127.0.0.1:$port, Anope $services_pid linked on :$linkport ($dir)"
}

stop() {
  [ -f "$envfile" ] || return 0
  # Only what ENVFILE says counts, not variables inherited from the caller.
  unset ZV_IRC_DIR ZV_IRC_PID ZV_IRC_SERVICES_PID ZV_IRC_PLAIN_DIR ZV_IRC_PLAIN_PID ZV_IRC_PLAIN_SERVICES_PID
  # shellcheck disable=SC1090
  . "$envfile"
  local dir=${ZV_IRC_DIR:-${ZV_IRC_PLAIN_DIR:-}}
  stop_pids "${ZV_IRC_SERVICES_PID:-${ZV_IRC_PLAIN_SERVICES_PID:-}}" anope "${ZV_IRC_PID:-${ZV_IRC_PLAIN_PID:-}}" inspircd
  case "$dir" in
    /tmp/zv-ircd.*) rm -rf "$dir" ;;
  esac
  rm -f "$envfile"
}

case "$cmd" in
start) [ -n "$envfile" ] || usage; start yes ;;
start-plain) [ -n "$envfile" ] || usage; start no ;;
stop)  [ -n "$envfile" ] || usage; stop ;;
selftest)
  envdir=$(mktemp -d /tmp/zv-ircd-selftest.XXXXXX)
  envfile=$envdir/irc.env
  t0=$(date +%s%N)
  "$0" start "$envfile" || { rm -rf "$envdir"; exit 1; }
  echo "started in $(( ($(date +%s%N) - t0) / 1000000 )) ms"
  rc=0
  # shellcheck disable=SC1090
  ( . "$envfile"; "$python" "$here/test_ircd_selftest.py" ) || rc=$?
  "$0" stop "$envfile"
  rm -rf "$envdir"
  exit $rc
  ;;
*) usage ;;
esac
