#!/usr/bin/env python3
"""The whole Zelvarin system on one machine, on loopback, in temporary folders.

Starts a private MariaDB server (scripts/test_mariadb.sh) loaded with
db/schema.sql, db/demo_data.sql and db/demo_network.sql; a private IRC network
with services (scripts/test_ircd.sh); the simulated Source server loading
zelvarin_source as server 1 and the simulated Half-Life 1 server loading
zelvarin_mm as server 2, each with its plug-in INI file; ZelvarinIrcBot linked
to both from a generated config.ini; and a scripted IRC client for the staff
member Alice, registered with NickServ. Everything started is stopped by pid
at the end, also on an error or Ctrl-C. The error log of a plug-in that
dropped database rows is copied to <build>/demo-error-logs/ first: the
temporary folders go.

    zv_network.py --build DIR [--interactive] [--check] [--quiet] [--outage SECONDS]

Without options it plays a short scene and prints what happens, labelled by
where it happened, then a summary. --interactive keeps the network up after
the scene and hands the terminal to the console of server 1. --check asserts
what the whole-system test checks and exits 1 on the first failure.

--outage SECONDS plays another scene instead (without the daemon): the
database server is stopped for that long while Alice bans players on both
game servers, then started again; after the next map start every row is
there, in order, and each plug-in's error log shows the failure counter.
"""
import argparse
import math
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHANNEL = "#zelvarin"
BOT_NICK = "ZelvarinBot"
STAFF_NICK = "alice"
STAFF_PASSWORD = "alice-demo-pw"
DB_NAME = "zelvarin"
MAP1 = "de_dust2"
MAP2 = "de_inferno"

# The bot's flood limits (ircbot/BotCommands.cpp): the seconds it waits
# before it answers the same command again ("Flood Warning: Must wait N
# seconds between commands." until then). Commands that name a game server
# have a limit per server; -help, -info and -servers one each. -users is
# never limited.
BOT_FLOOD_SECONDS = {"help": 30, "command": 30, "commands": 30, "info": 30, "servers": 30, "curmap": 30,
                     "nextmap": 30, "kick": 15, "gag": 15, "ban": 15}
BOT_FLOOD_PER_SERVER = ("curmap", "nextmap", "kick", "gag", "ban")
# How long "reload" at the bot's console keeps it off IRC: a pause, a new
# registration and the channel join (ircbot/ReloadThread.cpp, ircbot/Irc.h),
# then it learns alice's account again.
BOT_RELOAD_SECONDS = 15


class CheckFailed(Exception):
    pass


class DeadlineExceeded(Exception):
    pass


class Printer:
    """One labelled line at a time, for every source of output."""

    def __init__(self, quiet):
        self.quiet = quiet
        self.lock = threading.Lock()

    def line(self, label, text):
        if self.quiet:
            return
        with self.lock:
            sys.stdout.write("%-14s %s\n" % ("[" + label + "]", text))
            sys.stdout.flush()

    def banner(self, text):
        if self.quiet:
            return
        with self.lock:
            sys.stdout.write("\n== %s\n" % text)
            sys.stdout.flush()


class Lines:
    """Lines received from one source; waits for a line that matches."""

    def __init__(self):
        self.items = []
        self.cond = threading.Condition()

    def add(self, line):
        with self.cond:
            self.items.append(line)
            self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.items)

    def find(self, pattern, since=0):
        regex = re.compile(pattern)
        with self.cond:
            return [l for l in self.items[since:] if regex.search(l)]

    def wait(self, pattern, since=0, timeout=20.0):
        regex = re.compile(pattern)
        end = time.monotonic() + timeout
        with self.cond:
            index = since
            while True:
                while index < len(self.items):
                    if regex.search(self.items[index]):
                        return self.items[index]
                    index += 1
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


class Child:
    """A program of the network with a console on its standard input."""

    def __init__(self, label, argv, cwd, env, printer, show=None):
        self.label = label
        self.lines = Lines()
        self.printer = printer
        self.show = show or (lambda line: True)
        self.write_lock = threading.Lock()
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.lines.add(line)
            if self.show(line):
                self.printer.line(self.label, line)

    def type(self, line):
        with self.write_lock:
            if self.proc.poll() is not None or self.proc.stdin.closed:
                return False
            try:
                self.proc.stdin.write((line + "\n").encode())
                self.proc.stdin.flush()
            except (BrokenPipeError, OSError):
                return False
        return True

    def running(self):
        return self.proc.poll() is None

    def stop(self, quit_line, timeout=10.0):
        """Asks the program to quit, then ends it by pid."""
        if self.running() and quit_line is not None:
            self.type(quit_line)
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.printer.line(self.label, "did not quit; terminated (pid %d)" % self.proc.pid)
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)
        return self.proc.returncode


class IrcClient:
    """A person in the channel, speaking IRC by hand."""

    def __init__(self, host, port, nick, printer, label):
        self.nick = nick
        self.printer = printer
        self.label = label
        self.lines = Lines()
        self.sock = socket.create_connection((host, port), timeout=10)
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.send("NICK " + nick)
        self.send("USER %s 0 * :Zelvarin demo staff" % nick)

    def send(self, line):
        with self.send_lock:
            try:
                self.sock.sendall((line + "\r\n").encode())
            except OSError:
                pass

    def say(self, text):
        self.printer.line("IRC " + CHANNEL, "<%s> %s" % (self.nick, text))
        self.send("PRIVMSG %s :%s" % (CHANNEL, text))

    def _read(self):
        pending = b""
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            if not data:
                return
            pending += data
            while b"\r\n" in pending:
                raw, pending = pending.split(b"\r\n", 1)
                line = raw.decode("utf-8", "replace")
                if line.startswith("PING "):
                    self.send("PONG " + line[5:])
                    continue
                self.lines.add(line)
                m = re.match(r"^:([^! ]+)\S* (PRIVMSG|NOTICE) (\S+) :(.*)$", line)
                if m and m.group(1) == BOT_NICK:
                    where = "IRC " + m.group(3) if m.group(3).startswith("#") else "IRC to " + m.group(3)
                    self.printer.line(where, "<%s> %s" % (m.group(1), strip_irc(m.group(4))))

    def close(self):
        self.send("QUIT :bye")
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.reader.join(5)


def strip_irc(text):
    return re.sub(r"\x03\d{0,2}(,\d{1,2})?|[\x02\x0f\x16\x1d\x1f]", "", text)


def read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"^export (\w+)=(.*)$", line.strip())
            if m:
                parts = shlex.split(m.group(2))
                values[m.group(1)] = parts[0] if parts else ""
    return values


def pid_alive(pid):
    try:
        os.kill(int(pid), 0)
        return True
    except (OSError, ValueError):
        return False


def wait_listening(address, port, child, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end and child.running():
        try:
            socket.create_connection((address, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def free_port(address="127.0.0.1"):
    s = socket.socket()
    s.bind((address, 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Network:
    def __init__(self, build, printer):
        self.build = build
        self.printer = printer
        self.tmp = tempfile.mkdtemp(prefix="zv-network.")
        self.db_env_file = os.path.join(self.tmp, "mariadb.env")
        self.irc_env_file = os.path.join(self.tmp, "ircd.env")
        self.db = None
        self.irc = None
        self.server1 = None
        self.server2 = None
        self.bot = None
        self.alice = None
        self.children = []
        self.service_pids = []
        self.ticking = threading.Event()
        self.fast_ticks = threading.Event()
        self.ticker = None
        self.stopped = False
        self.source_scratch = None

    # ---- start -------------------------------------------------------------------

    def program(self, *relative):
        path = os.path.join(self.build, *relative)
        if not os.path.exists(path):
            raise RuntimeError("not built: " + path)
        return path

    def start(self, irc=True):
        p = self.printer
        p.banner("Starting the network (temporary folder %s)" % self.tmp)
        self._run([os.path.join(ROOT, "scripts/test_mariadb.sh"), "start", self.db_env_file])
        self.db = read_env(self.db_env_file)
        self.service_pids.append(("MariaDB", self.db["ZV_TEST_MYSQL_PID"]))
        p.line("database", "MariaDB pid %s on 127.0.0.1:%s" % (self.db["ZV_TEST_MYSQL_PID"],
                                                              self.db["ZV_TEST_MYSQL_PORT"]))
        self.sql("CREATE DATABASE %s" % DB_NAME, database=None)
        for name in ("schema.sql", "demo_data.sql", "demo_network.sql"):
            with open(os.path.join(ROOT, "db", name)) as f:
                self.sql(f.read())
            p.line("database", "loaded db/" + name)

        if irc:
            self._run([os.path.join(ROOT, "scripts/test_ircd.sh"), "start", self.irc_env_file])
            self.irc = read_env(self.irc_env_file)
            self.service_pids.append(("InspIRCd", self.irc["ZV_IRC_PID"]))
            self.service_pids.append(("Anope", self.irc["ZV_IRC_SERVICES_PID"]))
            p.line("IRC network", "InspIRCd pid %s on %s:%s, Anope pid %s" % (
                self.irc["ZV_IRC_PID"], self.irc["ZV_IRC_HOST"], self.irc["ZV_IRC_PORT"],
                self.irc["ZV_IRC_SERVICES_PID"]))

        env = dict(os.environ)
        env["MYSQL_TCP_PORT"] = self.db["MYSQL_TCP_PORT"]
        self.links = [
            {"id": 1, "name": "Source Public", "ip": "127.0.0.2", "port": free_port("127.0.0.2"), "key": os.urandom(16).hex(),
             "challenge": os.urandom(12).hex()},
            {"id": 2, "name": "HL1 Classic", "ip": "127.0.0.3", "port": free_port("127.0.0.3"), "key": os.urandom(16).hex(),
             "challenge": os.urandom(12).hex()},
        ]

        # Server 1: the simulated Source server. It makes a fresh game folder
        # of its own and copies the plug-in INI file into it before loading.
        source_dir = os.path.join(self.tmp, "server1")
        os.makedirs(source_dir)
        ini1 = os.path.join(source_dir, "zelvarin.ini")
        with open(ini1, "w") as f:
            f.write(plugin_ini(self.db, self.links[0]))
        self.server1 = Child("server 1", [self.program("sim/source/zv_source_server"), "--ini", ini1], source_dir,
                             env, p, show=show_game_line)
        self.children.append(("server 1", self.server1))
        line = self.server1.lines.wait(r"^game directory ", timeout=15)
        if line is None:
            raise RuntimeError("the simulated Source server did not start")
        # Its scratch folder, which it removes at exit.
        self.source_scratch = os.path.dirname(line.split(" ", 2)[2].strip())

        # Server 2: the simulated Half-Life 1 server with Metamod.
        hl_dir = os.path.join(self.tmp, "server2")
        # The plug-in finds its game folder below its working directory.
        self.write_ini(os.path.join(hl_dir, "cstrike"), self.links[1])
        self.server2 = Child("server 2", [self.program("sim/hl1/zv_hl1_server"), self.mm_library(), "cstrike"], hl_dir,
                             env, p, show=show_game_line)
        self.children.append(("server 2", self.server2))
        # Players of the demo stand still: no camper warnings in the printout.
        for command in ("zelvarin_serverid 2", "zelvarin_servercount 2", "zelvarin_num_mods 2",
                        "zelvarin_campercheck 0"):
            self.server2.type("console " + command)
        for command in ("zelvarin_servercount 2", "zelvarin_campercheck 0"):
            self.server1.type("server " + command)

        self.ticker = threading.Thread(target=self._tick, daemon=True)
        self.ticking.set()
        self.ticker.start()

    def start_daemon(self):
        """The daemon and Alice; the plug-ins open their link listeners at map start."""
        p = self.printer
        env = dict(os.environ)
        env["MYSQL_TCP_PORT"] = self.db["MYSQL_TCP_PORT"]
        for link, child in zip(self.links, (self.server1, self.server2)):
            if not wait_listening(link["ip"], link["port"], child, 15):
                raise RuntimeError("the link listener of server %d did not open" % link["id"])
            p.line("server %d" % link["id"], "link listener on %s:%d" % (link["ip"], link["port"]))

        # The daemon, linked to both servers.
        bot_dir = os.path.join(self.tmp, "ircbot")
        os.makedirs(bot_dir)
        with open(os.path.join(bot_dir, "config.ini"), "w") as f:
            f.write(self.config_ini())
        self.bot = Child("ZelvarinIrcBot", [self.program("ircbot/ZelvarinIrcBot")], bot_dir, env, p)
        self.children.append(("ZelvarinIrcBot", self.bot))

        # Alice registers her nick with NickServ and joins the channel.
        self.alice = IrcClient(self.irc["ZV_IRC_HOST"], int(self.irc["ZV_IRC_PORT"]), STAFF_NICK, p, "IRC alice")
        if self.alice.lines.wait(r" 001 ", timeout=20) is None:
            raise RuntimeError("the IRC server did not register alice")
        self.alice.send("PRIVMSG NickServ :REGISTER %s alice@example.org" % STAFF_PASSWORD)
        if self.alice.lines.wait(r"(?i)registered|logged in", timeout=20) is None:
            raise RuntimeError("NickServ did not register alice")
        p.line("IRC network", "alice registered with NickServ")
        self.alice.send("JOIN " + CHANNEL)
        if self.alice.lines.wait(r"JOIN :?" + re.escape(CHANNEL), timeout=20) is None:
            raise RuntimeError("alice could not join " + CHANNEL)
        if self.alice.lines.wait(r"^:%s!\S* JOIN :?%s|353 .*%s" % (BOT_NICK, re.escape(CHANNEL), BOT_NICK),
                                 timeout=30) is None:
            raise RuntimeError("ZelvarinIrcBot did not join %s%s" % (
                CHANNEL, "" if self.bot.running() else " (it ended)"))
        # The bot learns alice's services account with WHOIS a moment after
        # she joins; until then it ignores her. "-users 1" needs a staff
        # account and is never flood-limited: asked until it is answered.
        end = time.monotonic() + 45
        while True:
            mark = self.alice.lines.mark()
            self.alice.send("PRIVMSG %s :-users 1" % CHANNEL)
            if self.alice.lines.wait(r"^:%s!\S* PRIVMSG %s :.*[Pp]layers" % (BOT_NICK, STAFF_NICK), mark, 3) is not None:
                break
            if time.monotonic() > end:
                raise RuntimeError("ZelvarinIrcBot never accepted alice's commands")
        p.line("IRC network", "ZelvarinBot knows alice's account (it answers her \"-users 1\")")

    def mm_library(self):
        for root, _, files in os.walk(self.build):
            for name in files:
                if name.startswith("zelvarin_mm") and name.endswith(".so"):
                    return os.path.join(root, name)
        raise RuntimeError("zelvarin_mm is not built in " + self.build)

    def write_ini(self, game_dir, link):
        folder = os.path.join(game_dir, "addons", "zelvarin")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "zelvarin.ini"), "w") as f:
            f.write(plugin_ini(self.db, link))

    def config_ini(self):
        text = ("[Irc]\nIp = %s\nPort = %s\nChannel = %s\nUser = %s\nAccount = %s\nPassword = unused\n"
                "AuthString =\n" % (self.irc["ZV_IRC_HOST"], self.irc["ZV_IRC_PORT"], CHANNEL, BOT_NICK, BOT_NICK))
        text += "[AutoReply]\nSearch1 = ^!website\nReply1 = [CHANNEL]: $NAME$, see https://www.example.org\nLevel1 = 7\n"
        for link in self.links:
            text += ("[Server%d]\nName = %s\nIp = %s\nPort = %d\nKick = 16\nGag = 16\nBan = 16\n"
                     "Key = %s\nChallenge = %s\n" % (link["id"], link["name"], link["ip"], link["port"], link["key"],
                                                    link["challenge"]))
        text += "[Mysql]\nUser = %s\nPassword = %s\nIp = 127.0.0.1\nDatabase = %s\n" % (
            self.db["ZV_TEST_MYSQL_USER"], self.db["ZV_TEST_MYSQL_PASSWORD"], DB_NAME)
        return text

    def _tick(self):
        """Game time goes on: frames on both servers while the network is up.
        In fast mode (measurements) only server 2 gets frames, every 5 ms:
        the simulated Half-Life 1 server prints what happened after each
        console line, and link commands reach its engine at the next frame."""
        while self.ticking.is_set():
            if self.fast_ticks.is_set():
                self.server2.type("run 0.01")
                time.sleep(0.005)
                continue
            self.server1.type("wait 0.1")
            self.server2.type("run 0.2")
            time.sleep(0.2)

    def _run(self, argv):
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise RuntimeError("%s failed:\n%s" % (" ".join(argv), result.stdout))

    def halt_database(self):
        """Stops the MariaDB server by its pid; its data stays."""
        self._run([os.path.join(ROOT, "scripts/test_mariadb.sh"), "halt", self.db_env_file])
        self.printer.line("database", "MariaDB pid %s stopped" % self.db["ZV_TEST_MYSQL_PID"])

    def resume_database(self):
        """Starts the halted server again on its data, port and socket."""
        self._run([os.path.join(ROOT, "scripts/test_mariadb.sh"), "resume", self.db_env_file])
        self.db = read_env(self.db_env_file)
        self.service_pids.append(("MariaDB", self.db["ZV_TEST_MYSQL_PID"]))
        self.printer.line("database", "MariaDB pid %s started again on 127.0.0.1:%s" % (
            self.db["ZV_TEST_MYSQL_PID"], self.db["ZV_TEST_MYSQL_PORT"]))

    def error_log_path(self, server):
        """The error log file of a game server's plug-in: zelvarin_error.txt in
        the server's working folder (server1/ or server2/ of the run's
        temporary folder)."""
        return os.path.join(self.tmp, "server%d" % server, "zelvarin_error.txt")

    def error_log(self, server):
        """The lines of a game server's plug-in error log."""
        path = self.error_log_path(server)
        if not os.path.exists(path):
            return []
        with open(path, encoding="latin-1") as f:
            return f.read().splitlines()

    def keep_dropped_rows(self):
        """Copies the error log of each plug-in that dropped database rows to
        <build>/demo-error-logs/ before the temporary folder goes: the log is
        the last copy of those rows. Says where, and how to run them."""
        p = self.printer
        for server in (1, 2):
            lines = self.error_log(server)
            dropped = [line for line in lines if line.startswith("/* Database row dropped (")]
            if not dropped:
                continue
            folder = os.path.join(self.build, "demo-error-logs")
            os.makedirs(folder, exist_ok=True)
            kept = os.path.join(folder, "server%d-zelvarin_error.%s.txt" % (server, time.strftime("%Y%m%d-%H%M%S")))
            shutil.copyfile(self.error_log_path(server), kept)
            label = "server %d error log" % server
            p.line(label, "%d database statement(s) were never written; the error log is kept in %s" % (
                len(dropped), kept))
            p.line(label, "run each block by hand once, from its line \"/* Database rows dropped (...) ...\" to its line "
                          "\"/* End of the database rows dropped (...) */\", saved to a file and fed to the client: "
                          "mariadb <options> zelvarin < FILE")

    def sql(self, text, database=DB_NAME):
        argv = [self.db["ZV_TEST_MYSQL_CLIENT"], "--no-defaults", "-uroot",
                "--socket=" + self.db["ZV_TEST_MYSQL_SOCKET"], "-N", "-B"]
        if database:
            argv.append(database)
        result = subprocess.run(argv, input=text, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise RuntimeError("SQL failed: %s\n%s" % (result.stderr.strip(), text[:200]))
        return [row.split("\t") for row in result.stdout.splitlines()]

    # ---- stop --------------------------------------------------------------------

    def stop(self):
        """Stops everything started, in reverse order, each by its pid."""
        if self.stopped:
            return []
        self.stopped = True
        p = self.printer
        p.banner("Stopping the network")
        self.ticking.clear()
        if self.ticker is not None:
            self.ticker.join(5)
        if self.alice is not None:
            self.alice.close()
        statuses = []
        for label, child in reversed(self.children):
            quit_line = {"ZelvarinIrcBot": "quittiuq", "server 1": "quit", "server 2": "quit"}[label]
            status = child.stop(quit_line)
            statuses.append((label, child.proc.pid, status))
            p.line(label, "stopped (pid %d, exit status %s)" % (child.proc.pid, status))
        # The plug-ins write the rows they could not write at unload.
        self.keep_dropped_rows()
        if self.irc is not None or os.path.exists(self.irc_env_file):
            subprocess.run([os.path.join(ROOT, "scripts/test_ircd.sh"), "stop", self.irc_env_file],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            p.line("IRC network", "stopped")
        if self.db is not None or os.path.exists(self.db_env_file):
            subprocess.run([os.path.join(ROOT, "scripts/test_mariadb.sh"), "stop", self.db_env_file],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            p.line("database", "stopped")
        shutil.rmtree(self.tmp, ignore_errors=True)
        return statuses

    def leftovers(self):
        """What is still running or still on disk after stop()."""
        left = []
        for label, child in self.children:
            if child.running():
                left.append("%s pid %d" % (label, child.proc.pid))
        for label, pid in self.service_pids:
            if pid_alive(pid):
                left.append("%s pid %s" % (label, pid))
        for folder in (self.tmp, self.source_scratch, (self.db or {}).get("ZV_TEST_MYSQL_DIR"),
                       (self.irc or {}).get("ZV_IRC_DIR")):
            if folder and os.path.exists(folder):
                left.append("folder " + folder)
        return left


def plugin_ini(db, link):
    return ("; zelvarin.ini of server %d\n[Mysql]\nUsername = %s\nPassword = %s\nIp = 127.0.0.1\nDatabase = %s\n"
            "[Ircbot]\nEnabled = 1\nIp = %s\nPort = %d\nKey = %s\nChallenge = %s\n" % (
                link["id"], db["ZV_TEST_MYSQL_USER"], db["ZV_TEST_MYSQL_PASSWORD"], DB_NAME, link["ip"], link["port"],
                link["key"], link["challenge"]))


# Lines of the simulated servers that only say that time went by.
_QUIET = re.compile(r"^> (wait|run|frames) |^(wait|run) ")


def show_game_line(line):
    return not _QUIET.search(line)


# ---- the scene ------------------------------------------------------------------------


class Scene:
    """Plays the demo evening on the running network; collects what it saw."""

    def __init__(self, net, check):
        self.net = net
        self.check = check
        self.p = net.printer
        self.failures = []
        self.irc_commands = 0
        self.irc_said = []  # (text, wall-clock time) of each IRC command alice typed
        self.bans_relayed = 0
        self.rows_before = {}

    def expect(self, ok, what):
        if ok:
            return True
        self.failures.append(what)
        self.p.line("CHECK", "FAILED: " + what)
        if self.check:
            raise CheckFailed(what)
        return False

    def count_rows(self):
        counts = {}
        for table in ("banned", "gagged", "logged", "votelog"):
            counts[table] = int(self.net.sql("SELECT COUNT(*) FROM %s" % table)[0][0])
        return counts

    def wait_rows(self, query, expected, timeout=10.0):
        """The rows of a query once they are the expected ones (the plug-ins
        write their rows from a database worker, a moment after the command);
        the last rows read when the time ran out."""
        end = time.monotonic() + timeout
        while True:
            rows = self.net.sql(query)
            if rows == expected or time.monotonic() > end:
                return rows
            time.sleep(0.05)

    def irc(self, text, answer, timeout=20.0):
        """Alice types a command; returns the bot's answer line or None."""
        alice = self.net.alice
        mark = alice.lines.mark()
        alice.say(text)
        self.irc_said.append((text, time.time()))
        line = alice.lines.wait(r"^:%s!\S* PRIVMSG \S+ :.*%s" % (BOT_NICK, answer), mark, timeout)
        self.irc_commands += 1
        return strip_irc(line) if line else None

    def play(self):
        net, p = self.net, self.p
        s1, s2 = net.server1, net.server2
        self.rows_before = self.count_rows()

        p.banner("Map start on both servers")
        m1, m2 = s1.lines.mark(), s2.lines.mark()
        s1.type("map %s 16" % MAP1)
        s2.type("map %s 16" % MAP2)
        # The map-start reload runs half a second later and ends with the ban
        # synchronisation; players join after it.
        self.expect(s1.lines.wait(r"map start: " + MAP1, m1, 10) is not None, "server 1 started " + MAP1)
        self.expect(s2.lines.wait(r"exec addons/zelvarin/zelvarin.cfg|" + MAP2, m2, 10) is not None,
                    "server 2 started " + MAP2)
        time.sleep(2.5)

        p.banner("ZelvarinIrcBot links to both servers; Alice joins %s" % CHANNEL)
        net.start_daemon()

        p.banner("Players join; one wears a banned clan tag")
        m1, m2 = s1.lines.mark(), s2.lines.mark()
        joins1 = (("Alice", "STEAM_0:1:1001"), ("Bob", "STEAM_0:0:4004"), ("Carl", "STEAM_0:0:7007"),
                  ("Eve", "STEAM_0:0:5005"), ("[BAD]Mallory", "STEAM_0:0:6006"))
        for name, steam in joins1:
            s1.type("join %s %s" % (name, steam))
        for slot, name, steam in ((1, "Dave", "STEAM_0:0:2002"), (2, "Erin", "STEAM_0:1:3030"),
                                  (3, "Frank", "STEAM_0:0:9009"), (4, "Gus", "STEAM_0:1:9109")):
            s2.type("join %d %s %s" % (slot, name, steam))
        # Slot and engine user id of each player of server 1, by name.
        seat = dict(zip((name for name, _ in joins1), self.slots_joined(s1, m1, len(joins1))))
        self.expect(len(seat) == len(joins1), "server 1 gives each player a slot and a user id")
        mallory_slot, mallory_uid = seat.get("[BAD]Mallory", (0, 0))
        self.expect(s1.lines.wait(r"^log: \[ZELVARIN\] \[BAD\]Mallory was banned for using a restricted tag", m1, 15)
                    is not None, "server 1 logs that [BAD]Mallory wears a restricted tag")
        self.expect(s1.lines.wait(r"^server > banid 0 %d kick$" % mallory_uid, m1, 15) is not None,
                    "server 1 bans [BAD]Mallory's user id for good (\"banid 0 %d kick\")" % mallory_uid)
        self.expect(s1.lines.wait(r"^disconnect\[%d\]$" % mallory_slot, m1, 5) is not None,
                    "[BAD]Mallory leaves server 1")
        mallory = [["STEAM_0:0:6006", "[BAD]Mallory", "0", "20", "1", "NA", "1"]]
        rows = self.wait_rows("SELECT steamid, name, time, status, server, admin_steamid, "
                              "reason LIKE 'Using a flagged user/clan tag (%BAD%).' FROM banned "
                              "WHERE steamid = 'STEAM_0:0:6006'", mallory)
        p.line("database", "banned: %s" % (rows,))
        self.expect(rows == mallory, "one banned row: [BAD]Mallory, permanent (status 20), server 1, no admin, "
                                     "the tag as the reason")
        mallory_log = [["1", "NA", "STEAM_0:0:6006", "[BAD]Mallory"]]
        logs = self.wait_rows("SELECT action, admin_steamid, target_steamid, target_name FROM logged "
                              "WHERE target_steamid = 'STEAM_0:0:6006'", mallory_log)
        self.expect(logs == mallory_log, "one logged row of action 1 on [BAD]Mallory")
        self.expect(s2.lines.wait(r"banid 0 STEAM_0:0:6006 kick", m2, 20) is not None,
                    "the tag ban reaches server 2 as \"banid 0 STEAM_0:0:6006 kick\"")
        time.sleep(1.5)

        p.banner("Chat: the filter and a flooder on server 1")
        bob_slot = seat.get("Bob", (0, 0))[0]
        carl_slot, carl_uid = seat.get("Carl", (0, 0))
        m1 = s1.lines.mark()
        s1.type("say %d you are such a noob" % bob_slot)
        self.expect(s1.lines.wait(r"^client command\[%d\]: say I appreciate my opponents$" % bob_slot, m1, 5)
                    is not None, "the filter makes Bob say \"I appreciate my opponents\" instead")
        time.sleep(0.5)
        for i in range(8):
            s1.type("say %d spam line %d" % (carl_slot, i + 1))
        self.expect(s1.lines.wait(r"^log: \[ZELVARIN\] Carl was kicked for flooding the server\.", m1, 10) is not None,
                    "server 1 logs that Carl was kicked for flooding")
        self.expect(s1.lines.wait(r"^server > kickid %d$" % carl_uid, m1, 10) is not None,
                    "server 1 kicks Carl's user id (\"kickid %d\")" % carl_uid)
        self.expect(s1.lines.wait(r"^disconnect\[%d\]$" % carl_slot, m1, 5) is not None, "Carl leaves server 1")
        # Bob's and Carl's later lines were all handled before the kick ran.
        self.expect(not s1.lines.find(r"^say\[%d\]: .*noob" % bob_slot, m1), "Bob's line with \"noob\" is not shown")
        self.expect(len(s1.lines.find(r"^say\[%d\]: spam line [1-7]$" % carl_slot, m1)) == 7
                    and not s1.lines.find(r"^say\[%d\]: spam line 8$" % carl_slot, m1),
                    "Carl's first seven lines are shown, the eighth is dropped")
        time.sleep(1)

        p.banner("Alice bans Eve in game on server 1; the ban reaches server 2 through the daemon")
        eve_uid = seat.get("Eve", (0, 0))[1]
        m1, m2 = s1.lines.mark(), s2.lines.mark()
        banned_before = self.count_rows()["banned"]
        s1.type("client %d zv_ban Eve 60 griefing" % seat.get("Alice", (0, 0))[0])
        relayed = s2.lines.wait(r"banid 60 STEAM_0:0:5005 kick", m2, 20)
        self.expect(relayed is not None, "the ban on server 1 arrives on server 2 as \"banid 60 STEAM_0:0:5005 kick\"")
        self.expect(s1.lines.wait(r"^server > banid 60 %d kick$" % eve_uid, m1, 5) is not None,
                    "server 1 bans Eve's user id for 60 minutes (\"banid 60 %d kick\")" % eve_uid)
        eve = [["STEAM_0:0:5005", "Eve", "60", "12", "1", "STEAM_0:1:1001", "griefing"]]
        rows = self.wait_rows("SELECT steamid, name, time, status, server, admin_steamid, reason FROM banned "
                              "WHERE steamid = 'STEAM_0:0:5005'", eve)
        p.line("database", "banned: %s" % (rows,))
        self.expect(rows == eve,
                    "one banned row: Eve, 60 minutes, status 12, server 1, Alice's steam id, the reason")
        eve_log = [["1", "STEAM_0:1:1001", "Alice", "STEAM_0:0:5005", "Eve"]]
        logs = self.wait_rows("SELECT action, admin_steamid, admin_name, target_steamid, target_name FROM logged "
                              "WHERE target_steamid = 'STEAM_0:0:5005'", eve_log)
        p.line("database", "logged: %s" % (logs,))
        self.expect(logs == eve_log,
                    "one logged row of action 1 by Alice on Eve")
        # Server 1 writes its rows in order: with Eve's there, a row of the
        # flood kick would be there too.
        self.expect(not self.net.sql("SELECT id FROM logged WHERE target_steamid = 'STEAM_0:0:7007'"),
                    "the flood kick writes no row")

        p.banner("IRC: staff commands in %s" % CHANNEL)
        answer = self.irc("-servers", re.escape(net.links[1]["name"]), timeout=15)
        self.expect(answer is not None, "-servers is answered in the channel")
        answer = self.irc("-curmap 2", re.escape(MAP2))
        self.expect(answer is not None, "-curmap 2 answers " + MAP2)
        answer = self.irc("-users 1", r"Players")
        self.expect(answer is not None and "Alice" in answer, "-users 1 lists the players of server 1")
        userid = self.user_id_on_server2("Frank")
        m2 = s2.lines.mark()
        mark = net.alice.lines.mark()
        answer = self.irc("-kick 2 %s being rude" % userid, r"Frank was kicked from " + re.escape(net.links[1]["name"]))
        self.expect(answer is not None and net.alice.lines.find(r"PRIVMSG %s :.*Frank was kicked" % CHANNEL, mark),
                    "-kick 2 answers \"Frank was kicked from %s.\" in the channel" % net.links[1]["name"])
        self.expect(s2.lines.wait(r"^server: kick #%s$" % userid, m2, 10) is not None,
                    "server 2 kicks Frank's user id (\"kick #%s\")" % userid)
        frank_log = [["3", "NA", "STEAM_0:0:9009", "Frank", "1"]]
        logs = self.wait_rows("SELECT action, admin_steamid, target_steamid, target_name, "
                              "text LIKE '% because Frank was kicked for (Irc Kick) being rude' FROM logged "
                              "WHERE target_steamid = 'STEAM_0:0:9009'", frank_log)
        p.line("database", "logged: %s" % (logs,))
        self.expect(logs == frank_log, "one logged row of action 3 on Frank with the reason \"(Irc Kick) being rude\"")
        # Server 2 writes its rows in order: with the kick's row there, a row
        # of the relayed ban (which came earlier) would be there too.
        self.expect(self.count_rows()["banned"] == banned_before + 1, "the relay writes no second banned row")
        time.sleep(0.5)
        answer = self.irc("-users 2", r"Players")
        self.expect(answer is not None and "Frank" not in answer and "Gus" in answer, "Frank has left server 2")

        p.banner("A vote on server 2: Dave starts a vote to kick Gus, Erin and Dave vote yes")
        gus = self.user_id_on_server2("Gus")
        m2 = s2.lines.mark()
        s2.type("cmd 1 zv_vote_kick Gus camping all round")
        self.expect(s2.lines.wait(r"Vote Initiated", m2, 10) is not None, "the vote starts on server 2")
        s2.type("cmd 1 menuselect 1")
        s2.type("cmd 2 menuselect 1")
        self.expect(s2.lines.wait(r"^server: kick #%s$" % gus, m2, 10) is not None,
                    "the vote kicks Gus's user id (\"kick #%s\")" % gus)
        votes = self.wait_rows("SELECT kind, starter_name, target_name FROM votelog", [["3", "Dave", "Gus"]])
        p.line("database", "votelog: %s" % (votes,))
        self.expect(votes == [["3", "Dave", "Gus"]], "one votelog row: a kick vote by Dave on Gus")
        gus_log = [["3", "STEAM_0:0:2002", "STEAM_0:1:9109", "Gus"]]
        logs = self.wait_rows("SELECT action, admin_steamid, target_steamid, target_name FROM logged "
                              "WHERE target_steamid = 'STEAM_0:1:9109'", gus_log)
        self.expect(logs == gus_log, "one logged row of action 3 by Dave on Gus")
        time.sleep(1)

    def slots_joined(self, server, since, count, timeout=10.0):
        """The (slot, user id) pairs the simulated Source server printed for
        the last `count` clients joined since the mark, in order."""
        pattern = r"^slot (\d+) \(user id (-?\d+)\)$"
        end = time.monotonic() + timeout
        found = server.lines.find(pattern, since)
        while len(found) < count and time.monotonic() < end:
            time.sleep(0.05)
            found = server.lines.find(pattern, since)
        return [tuple(int(n) for n in re.match(pattern, line).groups()) for line in found[:count]]

    def user_id_on_server2(self, name):
        answer = self.irc("-users 2", r"Players")
        m = re.search(re.escape(name) + r" \((\d+)\)", answer or "")
        return m.group(1) if m else "0"

    def summary(self):
        # A relayed ban reaches the other server as "banid <minutes> <steam id> kick".
        self.bans_relayed = sum(len(server.lines.find(r"banid \d+ STEAM_\S+ kick"))
                                for server in (self.net.server1, self.net.server2))
        after = self.count_rows()
        written = {t: after[t] - self.rows_before.get(t, 0) for t in after}
        self.p.banner("Summary")
        self.p.line("summary", "rows written: " + ", ".join("%s %d" % (t, n) for t, n in written.items()))
        self.p.line("summary", "IRC commands run: %d" % self.irc_commands)
        self.p.line("summary", "bans relayed across servers: %d" % self.bans_relayed)
        if self.failures:
            self.p.line("summary", "%d step(s) did not go as expected" % len(self.failures))


class OutageScene(Scene):
    """The database server stops for a while; staff go on banning on both game
    servers. The game never waits: each ban kicks at once. Each plug-in counts
    its failed connects, switches the database off at the fifth and keeps
    the rows. Once the server is back, the next map start switches the
    database on again and every row is written, in the order of the bans."""

    VICTIMS = 6

    def __init__(self, net, check, seconds):
        super().__init__(net, check)
        self.seconds = seconds

    def map_start(self):
        s1, s2 = self.net.server1, self.net.server2
        m1, m2 = s1.lines.mark(), s2.lines.mark()
        s1.type("map %s 16" % MAP1)
        s2.type("map %s 16" % MAP2)
        # The map-start reload ends with the exec of the configuration file.
        self.expect(s1.lines.wait(r"exec zelvarin\.cfg", m1, 20) is not None, "server 1 reloaded at map start")
        self.expect(s2.lines.wait(r"exec addons/zelvarin/zelvarin\.cfg", m2, 20) is not None,
                    "server 2 reloaded at map start")

    def victims(self, server):
        return [("Victim%d%d" % (server, i), "STEAM_0:0:%d%02d" % (8000 + server * 100, i))
                for i in range(1, self.VICTIMS + 1)]

    def play(self):
        net, p = self.net, self.p
        s1, s2 = net.server1, net.server2
        s2.type("console zelvarin_serverid 2")
        p.banner("Map start on both servers; Alice and six players join each")
        self.map_start()
        s1.type("join Alice STEAM_0:1:1001")
        s2.type("join 1 Alice STEAM_0:1:1001")
        for i, (name, steam) in enumerate(self.victims(1)):
            s1.type("join %s %s" % (name, steam))
        for i, (name, steam) in enumerate(self.victims(2)):
            s2.type("join %d %s %s" % (i + 2, name, steam))
        time.sleep(2)

        p.banner("The database server stops for %d s; Alice bans a player on each server every %.0f s" % (
            self.seconds, self.seconds / self.VICTIMS))
        self.banned_before = self.count_rows()["banned"]
        net.halt_database()
        stopped = time.monotonic()
        for i in range(self.VICTIMS):
            (name1, _), (name2, _) = self.victims(1)[i], self.victims(2)[i]
            m1, m2 = s1.lines.mark(), s2.lines.mark()
            s1.type("client 1 zv_ban %s 60 outage ban %d" % (name1, i + 1))
            s2.type("cmd 1 zv_ban %s 60 outage ban %d" % (name2, i + 1))
            # The engine's ban and kick do not wait for the database.
            self.expect(s1.lines.wait(r"banid 60 \S+ kick", m1, 5) is not None,
                        "server 1 bans %s at once, the database down" % name1)
            self.expect(s2.lines.wait(r"banid 60 \S+ kick", m2, 5) is not None,
                        "server 2 bans %s at once, the database down" % name2)
            time.sleep(max(0.0, stopped + (i + 1) * self.seconds / self.VICTIMS - time.monotonic()))
        # Each ban's rows that could not be written say so in the server log,
        # as when the action opened its own connection.
        for label, server in (("server 1", s1), ("server 2", s2)):
            lines = server.lines.find(r"\[ZELVARIN\] Error opening mysql in zv_doBan\.")
            self.expect(len(lines) == self.VICTIMS,
                        "%s logs \"Error opening mysql in zv_doBan.\" once per ban (%d)" % (label, len(lines)))

        p.banner("The database server starts again; nothing is written before the next map start")
        net.resume_database()
        self.expect(self.count_rows()["banned"] == self.banned_before,
                    "no banned row while the database is switched off")
        self.map_start()

        p.banner("Every row of the outage is there, in the order of the bans")
        for server in (1, 2):
            ids = [[steam] for _, steam in self.victims(server)]
            banned = self.wait_rows("SELECT steamid FROM banned WHERE server = %d AND reason LIKE 'outage ban %%' "
                                    "ORDER BY id" % server, ids, timeout=20)
            p.line("database", "banned on server %d: %s" % (server, " ".join(r[0] for r in banned)))
            self.expect(banned == ids, "server %d: the six banned rows, in the order of the bans" % server)
            logged = self.wait_rows("SELECT target_steamid FROM logged WHERE target_steamid LIKE 'STEAM_0:0:%d%%' "
                                    "ORDER BY id" % (8000 + server * 100), ids, timeout=20)
            self.expect(logged == ids, "server %d: the six logged rows, in the order of the bans" % server)
            reasons = self.wait_rows("SELECT reason FROM banned WHERE server = %d AND reason LIKE 'outage ban %%' "
                                     "ORDER BY id" % server,
                                     [["outage ban %d" % (i + 1)] for i in range(self.VICTIMS)])
            self.expect(reasons == [["outage ban %d" % (i + 1)] for i in range(self.VICTIMS)],
                        "server %d: each row keeps its own reason" % server)

            # The failure counter: one failed connect per ban until the fifth
            # switches the database off; the map-start probe switches it on.
            log = net.error_log(server)
            for line in log:
                p.line("server %d error log" % server, line)
            failed = [i for i, line in enumerate(log) if re.match(r"MYSQL Error \(\d+\): Unable to connect!$", line)]
            off = [i for i, line in enumerate(log) if line == "Disabling MYSQL"]
            on = [i for i, line in enumerate(log) if line.startswith("Enabling MYSQL")]
            self.expect(len(failed) == 5 and len(off) == 1 and off[0] > failed[-1],
                        "server %d: five failed connects, then \"Disabling MYSQL\" once" % server)
            self.expect(len(on) == 1 and off and on[0] > off[0],
                        "server %d: the database is switched on again once, after the outage" % server)

    def summary(self):
        self.p.banner("Summary")
        self.p.line("summary", "outage of %d s, %d bans on each server, every row written after the restart" % (
            self.seconds, self.VICTIMS) if not self.failures else "%d step(s) did not go as expected" %
            len(self.failures))


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def bench(net, rounds):
    """Latencies through the running network, printed as median and p99."""
    p = net.printer
    # "-curmap" answers one request per server every 30 seconds (the bot's
    # flood table), so it is measured a tenth as often, 31 s apart; "-users",
    # the same road through the link, is not limited.
    curmap_rounds = max(1, rounds // 10)

    def counted(n):
        return "%d round%s" % (n, "" if n == 1 else "s")

    p.banner("Measurements: \"-curmap 1\" %s%s, \"-users 1\" and the ban relay %s each" % (
        counted(curmap_rounds), " (31 s apart)" if curmap_rounds > 1 else "", counted(rounds)))
    alice = net.alice

    def ask(text, answer):
        mark = alice.lines.mark()
        start = time.monotonic()
        alice.send("PRIVMSG %s :%s" % (CHANNEL, text))
        if alice.lines.wait(answer, mark, 20) is None:
            raise RuntimeError(text + " was not answered")
        return time.monotonic() - start

    curmap = []
    for i in range(curmap_rounds):
        if i > 0:
            time.sleep(31)
        curmap.append(ask("-curmap 1", r"PRIVMSG %s :.*Current map on .*%s" % (CHANNEL, MAP1)))
    users = []
    for _ in range(rounds):
        users.append(ask("-users 1", r"PRIVMSG %s :.*Players" % STAFF_NICK))
    bans = []
    try:
        for i in range(rounds):
            steam = "STEAM_0:1:%d" % (700000 + i)
            mark1 = net.server1.lines.mark()
            net.server1.type("join Victim%d %s" % (i, steam))
            if net.server1.lines.wait(r"Player %s connected" % steam, mark1, 10) is None:
                raise RuntimeError("Victim%d did not join server 1" % i)
            net.fast_ticks.set()
            time.sleep(0.3)
            mark2 = net.server2.lines.mark()
            start = time.monotonic()
            net.server1.type("client 1 zv_ban Victim%d 5 measured" % i)
            if net.server2.lines.wait(r"banid 5 %s kick" % steam, mark2, 20) is None:
                raise RuntimeError("the ban of Victim%d did not reach server 2" % i)
            bans.append(time.monotonic() - start)
            net.fast_ticks.clear()
    finally:
        net.fast_ticks.clear()
    for name, values in (("IRC \"-curmap 1\" to the channel answer", curmap),
                         ("IRC \"-users 1\" to the answer", users),
                         ("in-game ban on server 1 to \"banid\" on server 2", bans)):
        p.line("measured", "%s: median %.1f ms, p99 %.1f ms (%s)" % (
            name, 1000 * percentile(values, 0.5), 1000 * percentile(values, 0.99), counted(len(values))))


def flood_limit(text):
    """The bot's flood limit an IRC command falls under, as the command that
    names it ("-curmap 2", "-servers"), or None for an unlimited one."""
    words = text.split()
    word = words[0][1:].lower() if words and words[0].startswith("-") else ""
    if word not in BOT_FLOOD_SECONDS:
        return None
    word = "help" if word in ("command", "commands") else word
    return "-" + word + (" " + words[1] if word in BOT_FLOOD_PER_SERVER and len(words) > 1 else "")


def flood_waits(said):
    """Seconds until the bot answers again each limited command said earlier
    ((text, time) pairs), for those it would still refuse now."""
    now = time.time()
    waits = {}
    for text, when in said:
        limit = flood_limit(text)
        if limit is None:
            continue
        # The bot counts whole seconds and still refuses in the last one.
        left = math.ceil(int(when) + BOT_FLOOD_SECONDS[limit.split()[0][1:]] + 1 - now)
        if left > 0:
            waits[limit] = max(waits.get(limit, 0), left)
    return waits


def interactive(net, said):
    """The console of server 1 and the prefixes; said: the IRC commands of the
    scene, whose flood limits may still run. The outage scene runs without
    the IRC network and the daemon: no irc: and bot: lines then."""
    p = net.printer
    p.banner("Interactive: the network stays up until Ctrl-C")
    irc = net.alice is not None and net.bot is not None
    print("Lines you type go to the console of server 1 (the simulated Source server), where a player joins\n"
          "as \"join NAME STEAMID\" and gets the next free slot, e.g.\n"
          "    join Zed STEAM_0:0:1234 | say 1 hello | client 1 zv_help | server zv_reload | wait 1\n"
          "Prefixes:\n"
          "    2: LINE    the console of server 2 (the simulated Half-Life 1 server), where a player joins\n"
          "               as \"join SLOT NAME STEAMID\" in a free slot of 1 to 16 (the scene's players took 1 to 4), e.g.\n"
          "               2: join 6 Ann STEAM_0:0:42 | 2: cmd 6 say hello | 2: run 1\n"
          "    (zv_source_server --help and zv_hl1_server --help list every console command)")
    if irc:
        waits = flood_waits(said)
        answered_now = [text for text in ("-users 1", "-curmap 1", "-help", "-servers", "-curmap 2")
                        if flood_limit(text) not in waits][:3]
        still = ", ".join("%s in %d s" % (limit, seconds)
                          for limit, seconds in sorted(waits.items(), key=lambda w: w[1]))
        print("    irc: TEXT  alice says TEXT in %s, e.g. %s\n"
              "    bot: LINE  the console of ZelvarinIrcBot (\"reload\")\n"
              "The bot answers -users at any time; -help, -info, -servers, -curmap N and -nextmap N once per\n"
              "30 s (per server N), -kick, -gag and -ban once per 15 s per nick and server; asked sooner, it says\n"
              "\"Flood Warning: Must wait N seconds between commands.\"\n"
              "%s"
              "After \"bot: reload\" the bot is off IRC for about %d s while it reconnects and joins again; lines\n"
              "said in the channel meanwhile get no answer." % (
                  CHANNEL, " | ".join("irc: " + text for text in answered_now),
                  "Asked in the scene, so answered again only later: %s.\n" % still if still else "",
                  BOT_RELOAD_SECONDS))
    else:
        print("This scene runs without the IRC network and ZelvarinIrcBot.")
    print()
    sys.stdout.flush()
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line.startswith("2:"):
            net.server2.type(line[2:].strip())
        elif line.startswith("irc:") or line.startswith("bot:"):
            if not irc:
                p.line("demo", "no IRC network and no ZelvarinIrcBot in this scene")
            elif line.startswith("irc:"):
                net.alice.say(line[4:].strip())
            else:
                command = line[4:].strip()
                net.bot.type(command)
                if command.lower() == "reload":
                    p.line("demo", "ZelvarinBot reconnects: about %d s before it answers in %s again" % (
                        BOT_RELOAD_SECONDS, CHANNEL))
        elif line.strip() in ("quit", "exit"):
            break
        elif line.strip():
            net.server1.type(line)


def dump_outputs(net):
    """The last lines of every program, for the report of a failed run."""
    sources = [(label, child.lines) for label, child in net.children]
    if net.alice is not None:
        sources.append(("IRC alice", net.alice.lines))
    for label, lines in sources:
        tail = lines.items[-40:]
        print("---- last %d lines of %s" % (len(tail), label), file=sys.stderr)
        for line in tail:
            print("    " + line, file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the release build folder")
    parser.add_argument("--interactive", action="store_true")
    parser.add_argument("--check", action="store_true", help="assert; exit 1 on the first failure")
    parser.add_argument("--quiet", action="store_true", help="print only failures and the summary")
    parser.add_argument("--bench", type=int, default=0, metavar="ROUNDS",
                        help="after the scene, measure IRC and ban-relay latencies")
    parser.add_argument("--outage", type=int, default=0, metavar="SECONDS",
                        help="play the database outage scene instead (the database stopped that long)")
    parser.add_argument("--deadline", type=int, default=0,
                        help="seconds after which the run fails and the network is stopped")
    args = parser.parse_args()

    printer = Printer(args.quiet)
    net = Network(os.path.abspath(args.build), printer)

    def on_signal(signum, _frame):
        raise KeyboardInterrupt()

    def on_alarm(signum, _frame):
        raise DeadlineExceeded("the run took longer than %d seconds" % args.deadline)

    # Ctrl-C stops the network even when the shell started us with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    signal.signal(signal.SIGALRM, on_alarm)
    if args.deadline > 0:
        signal.alarm(args.deadline)
    status = 0
    scene = None
    try:
        net.start(irc=args.outage == 0)
        scene = OutageScene(net, args.check, args.outage) if args.outage > 0 else Scene(net, args.check)
        scene.play()
        printer.quiet = False
        scene.summary()
        if args.bench > 0:
            bench(net, args.bench)
        if args.interactive:
            interactive(net, getattr(scene, "irc_said", []))
        if scene.failures:
            status = 1
    except (CheckFailed, DeadlineExceeded) as e:
        printer.quiet = False
        print("e2e check failed: %s" % e, file=sys.stderr)
        dump_outputs(net)
        status = 1
    except KeyboardInterrupt:
        printer.quiet = False
        status = 130 if not args.interactive else 0
    except Exception as e:  # noqa: BLE001 - any failure still stops the network
        printer.quiet = False
        print("network failed: %s" % e, file=sys.stderr)
        dump_outputs(net)
        status = 1
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        statuses = net.stop()
        left = net.leftovers()
        if left:
            print("still running or left behind: " + ", ".join(left), file=sys.stderr)
            status = 1
        if args.check:
            unclean = [(label, pid, rc) for label, pid, rc in statuses if rc not in (0,)]
            if unclean:
                print("did not stop cleanly: %s" % unclean, file=sys.stderr)
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
