#!/usr/bin/env python3
"""The private IRC network of scripts/test_ircd.sh across midnight.

Starts the network with both daemons on a faketime clock (ZV_IRC_FAKETIME)
that starts at 23:53 and runs ten times as fast, so that the services save
their database once before midnight (at about 23:58) and once after it (at
about 00:03): about a minute of real time. Anope's first save of a day backs
the database up; services that cannot do that end there. Shows:
 - an account registered before midnight identifies after the save that
   followed midnight, from a client that connected after it;
 - the services' process still runs then;
 - that save did happen: the day's backup of the database exists.
Exits 0 when all hold, 1 with the services' last log lines when one does not,
and 77 (skipped) when faketime is not installed, except in continuous
integration (CI set), where that fails.
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_ircd_selftest import Client, Failure  # noqa: E402
from zv_network import read_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_START = "2026-12-14 23:53:00"
SPEED = 10
# The name the first save of the next day gives its backup.
BACKUP = (datetime.datetime.strptime(FAKE_START, "%Y-%m-%d %H:%M:%S")
          + datetime.timedelta(days=1)).strftime("anope.db-%Y-%m-%d")
MIDNIGHT_SECONDS = 150   # real seconds until the save after midnight


def alive(pid):
    """True while the process runs (an ended one not yet reaped does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def tail(path, count=15):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-count:])
    except OSError as e:
        return "(%s)\n" % e


def main():
    if shutil.which("faketime") is None:
        if os.environ.get("CI"):
            print("in CI: faketime is not installed (scripts/install_deps.sh)", file=sys.stderr)
            return 1
        print("SKIPPED: faketime is not installed")
        return 77

    workdir = tempfile.mkdtemp(prefix="zv-midnight.")
    envfile = os.path.join(workdir, "irc.env")
    clients = []
    services_log = None
    try:
        subprocess.run([os.path.join(HERE, "test_ircd.sh"), "start", envfile],
                       stdin=subprocess.DEVNULL, check=True,
                       env=dict(os.environ, ZV_IRC_FAKETIME="@%s x%d" % (FAKE_START, SPEED)))
        net = read_env(envfile)
        services_pid = int(net["ZV_IRC_SERVICES_PID"])
        dbdir = os.path.join(net["ZV_IRC_DIR"], "anope", "db")
        services_log = os.path.join(net["ZV_IRC_DIR"], "anope", "stdout.log")
        host, port = net["ZV_IRC_HOST"], int(net["ZV_IRC_PORT"])
        nickserv = net["ZV_IRC_NICKSERV"]
        password = "pw-" + os.urandom(6).hex()

        # Before midnight: an account, registered before the first save.
        before = Client(host, port, "zvBefore%04d" % (os.getpid() % 10000))
        clients.append(before)
        before.registered()
        before.nickserv(nickserv, "REGISTER %s" % password, "registered")
        before.close()
        clients.remove(before)

        # The first save after midnight either backs the database up or ends
        # the services.
        backup = os.path.join(dbdir, "backups", BACKUP)
        deadline = time.monotonic() + MIDNIGHT_SECONDS
        while not os.path.exists(backup) and alive(services_pid) and time.monotonic() < deadline:
            time.sleep(0.5)
        if not alive(services_pid):
            raise Failure("the services ended at their save after midnight")
        if not os.path.exists(backup):
            raise Failure("no save after midnight within %d s (no %s)" % (MIDNIGHT_SECONDS, backup))

        # After midnight: a new client identifies to that account.
        after = Client(host, port, "zvAfter%04d" % (os.getpid() % 10000))
        clients.append(after)
        after.registered()
        after.nickserv(nickserv, "IDENTIFY %s %s" % (before.nick, password), "accepted")
        print("IRC network across midnight passed: the services saved after midnight"
              " (%s) and identified %s" % (BACKUP, before.nick))
        return 0
    except (Failure, OSError, KeyError, ValueError, subprocess.SubprocessError) as e:
        print("IRC network across midnight FAILED: %s" % e, file=sys.stderr)
        if services_log is not None:
            print("--- the services' log:\n" + tail(services_log), file=sys.stderr)
        for c in clients:
            print("\n".join(c.transcript[-20:]), file=sys.stderr)
        return 1
    finally:
        for c in clients:
            c.close()
        subprocess.run([os.path.join(HERE, "test_ircd.sh"), "stop", envfile],
                       stdin=subprocess.DEVNULL, check=False)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
