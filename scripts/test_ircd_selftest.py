#!/usr/bin/env python3
"""Checks the private IRC network that scripts/test_ircd.sh starts.

Reads ZV_IRC_HOST, ZV_IRC_PORT and ZV_IRC_NICKSERV from the environment (run
it as "scripts/test_ircd.sh selftest", or source the env file first). Shows:
 - a client registers an account with NickServ right after 001 (no e-mail,
   no registration delay) and identifies; WHOIS then answers 330 for it and
   not for a client that never identified;
 - another nick identifies to that account by "IDENTIFY <account> <password>"
   and WHOIS shows that account for it;
 - registering with an e-mail address works too (no mail is sent);
 - when the account holder quits and another client takes the nick, WHOIS
   shows no account for it;
 - the server offers the IRCv3 capabilities account-notify, extended-join and
   account-tag, and with them reports a logout to the channel ("ACCOUNT *");
 - a burst of 50 lines is answered at once (no fake lag);
 - many clients from 127.0.0.1 at once are not killed by the session limit.
Exits 1 with the conversation of the failing client when a check fails.
"""
import os
import random
import socket
import sys
import time

TIMEOUT = 10.0


class Failure(Exception):
    pass


CAPABILITIES = ("account-notify", "extended-join", "account-tag")


def untagged(words):
    """The words of a line without its IRCv3 tags."""
    return words[1:] if words and words[0].startswith("@") else words


def sent_by(words, nick, command):
    """True when the (untagged) words are COMMAND sent by NICK."""
    return len(words) > 1 and words[1] == command and words[0][1:].split("!")[0] == nick


class Client:
    def __init__(self, host, port, nick, capabilities=False):
        self.nick = nick
        self.transcript = []
        self.buf = b""
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        if capabilities:
            self.send("CAP LS 302")
        self.send("NICK " + nick)
        self.send("USER %s 0 * :Zelvarin self-test" % nick.lower())

    def send(self, line):
        self.transcript.append(">> " + line)
        self.sock.sendall((line + "\r\n").encode())

    def read_line(self, deadline):
        while b"\r\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("%s: timed out" % self.nick)
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                raise Failure("%s: timed out" % self.nick)
            if not data:
                raise Failure("%s: the server closed the connection" % self.nick)
            self.buf += data
        raw, self.buf = self.buf.split(b"\r\n", 1)
        line = raw.decode("utf-8", "replace")
        self.transcript.append("<< " + line)
        words = line.split(" ")
        if words[0] == "PING":
            self.send("PONG " + " ".join(words[1:]))
        return line

    def expect(self, what, match, stop=None):
        """Reads lines until match(words, line) holds; fails when stop(words)
        holds first or after TIMEOUT seconds."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            line = self.read_line(deadline)
            words = line.split(" ")
            if match(words, line):
                return line
            if stop is not None and stop(words):
                raise Failure("%s: %s: got %r" % (self.nick, what, line))

    def numeric(self, code):
        return lambda words, line: len(words) > 1 and words[1] == code

    def negotiate(self):
        """Answers CAP LS with a request of the three capabilities; fails
        unless the server offers and acknowledges them all."""
        line = self.expect("CAP LS", lambda w, l: len(w) > 2 and w[1] == "CAP" and w[3] == "LS",
                           lambda w: w[0] == "ERROR" or (len(w) > 1 and w[1] in ("001", "421", "451")))
        offered = [c.split("=")[0] for c in line.split(" :", 1)[-1].split()]
        missing = [c for c in CAPABILITIES if c not in offered]
        if missing:
            raise Failure("%s: the server does not offer %s" % (self.nick, " ".join(missing)))
        self.send("CAP REQ :" + " ".join(CAPABILITIES))
        self.expect("CAP ACK", lambda w, l: len(w) > 3 and w[1] == "CAP" and w[3] == "ACK",
                    lambda w: len(w) > 3 and w[1] == "CAP" and w[3] == "NAK")
        self.send("CAP END")

    def registered(self):
        self.expect("welcome", self.numeric("001"),
                    lambda w: w[0] == "ERROR" or (len(w) > 1 and w[1] in ("432", "433")))

    def nickserv(self, nickserv, text, *keywords):
        """Sends text to NickServ and returns its notice that holds one of keywords."""
        self.send("PRIVMSG %s :%s" % (nickserv, text))

        def answer(words, line):
            return (len(words) > 3 and words[1] == "NOTICE"
                    and words[0][1:].split("!")[0].lower() == nickserv.lower()
                    and any(k.lower() in line.lower() for k in keywords))
        return self.expect("NickServ answer to " + text.split(" ")[0], answer,
                           lambda w: len(w) > 1 and w[1] in ("401", "ERROR"))

    def whois_account(self, nick):
        """WHOIS nick; returns the account from 330, or None when 318 comes first."""
        self.send("WHOIS " + nick)
        line = self.expect("WHOIS " + nick,
                           lambda w, l: len(w) > 1 and w[1] in ("330", "318"),
                           lambda w: len(w) > 1 and w[1] == "401")
        words = line.split(" ")
        if words[1] == "318":
            return None
        self.expect("end of WHOIS " + nick, self.numeric("318"))
        return words[4]

    def close(self):
        try:
            self.send("QUIT :done")
            self.sock.close()
        except OSError:
            pass


def main():
    host = os.environ.get("ZV_IRC_HOST", "127.0.0.1")
    port = int(os.environ["ZV_IRC_PORT"])
    nickserv = os.environ.get("ZV_IRC_NICKSERV", "NickServ")
    tag = "%04d" % random.randrange(10000)
    password = "pw-" + os.urandom(6).hex()
    clients = []

    current = None
    try:
        t0 = time.monotonic()
        # InspIRCd finishes registrations on its once-a-second tick, so all
        # clients register side by side: the whole set takes about a second.
        names = ["zvAlice", "zvBob", "zvCarl"] + ["zvCrowd%d_" % i for i in range(8)] + ["zvCaps"]
        for name in names:
            clients.append(Client(host, port, name + tag, capabilities=name == "zvCaps"))
        current = watcher = clients[-1]
        watcher.negotiate()
        for c in clients:
            current = c
            c.registered()
        alice, bob, carl = clients[:3]

        current = alice
        alice.nickserv(nickserv, "REGISTER %s" % password, "registered")
        alice.nickserv(nickserv, "IDENTIFY %s" % password, "accepted", "already identified")
        current = bob
        account = bob.whois_account(alice.nick)
        if account is None or account.lower() != alice.nick.lower():
            raise Failure("WHOIS %s: account %r, expected %s" % (alice.nick, account, alice.nick))
        account = bob.whois_account(bob.nick)
        if account is not None:
            raise Failure("WHOIS %s: account %r for a client that never identified"
                          % (bob.nick, account))

        current = carl
        carl.nickserv(nickserv, "IDENTIFY %s %s" % (alice.nick, password), "accepted")
        current = bob
        account = bob.whois_account(carl.nick)
        if account is None or account.lower() != alice.nick.lower():
            raise Failure("WHOIS %s: account %r, expected %s" % (carl.nick, account, alice.nick))

        # With an e-mail address it works as well (and nothing is mailed).
        current = dave = clients[3]
        dave.nickserv(nickserv, "REGISTER %s %s@example.com" % (password, dave.nick), "registered")

        # A client that asked for account-notify hears of a logout in its
        # channel; extended-join names the account at the JOIN.
        channel = "#zvcaps" + tag
        current = watcher
        watcher.send("JOIN " + channel)
        watcher.expect("own JOIN", lambda w, l: len(w) > 2 and w[1] == "JOIN")
        current = dave
        dave.send("JOIN " + channel)
        current = watcher
        watcher.expect("extended JOIN of " + dave.nick,
                       lambda w, l: sent_by(untagged(w), dave.nick, "JOIN") and len(untagged(w)) > 3
                       and untagged(w)[3] == dave.nick)
        current = dave
        dave.nickserv(nickserv, "LOGOUT", "logged out")
        current = watcher
        watcher.expect("ACCOUNT * of " + dave.nick,
                       lambda w, l: sent_by(untagged(w), dave.nick, "ACCOUNT") and len(untagged(w)) > 2
                       and untagged(w)[2].lstrip(":") == "*")

        # The account goes with the client: who takes the nick next has none.
        current = alice
        alice.send("QUIT :leaving")
        alice.expect("quit", lambda w, l: w[0] == "ERROR")
        clients.remove(alice)
        current = erin = clients[4]
        erin.send("NICK " + alice.nick)
        erin.expect("nick change", lambda w, l: len(w) > 2 and w[1] == "NICK",
                    lambda w: len(w) > 1 and w[1] in ("432", "433", "437"))
        erin.nick = alice.nick
        current = bob
        account = bob.whois_account(alice.nick)
        if account is not None:
            raise Failure("WHOIS %s: account %r after the account holder left"
                          % (alice.nick, account))

        # A burst of lines is answered at once, not fake-lagged line by line.
        for i in range(50):
            bob.send("PING :burst%d" % i)
        bob.expect("the answer to a burst of 50 lines",
                   lambda w, l: len(w) > 1 and w[1] == "PONG" and l.endswith(":burst49"),
                   lambda w: w[0] == "ERROR")

        # Well above the stock limit of 3 sessions per host: all stay.
        for c in clients:
            current = c
            c.send("PING :alive")
            c.expect("still connected", lambda w, l: len(w) > 1 and w[1] == "PONG",
                     lambda w: w[0] == "ERROR")
        print("IRC self-test passed: 330 for %s and %s, none for %s nor for the next holder"
              " of %s; %d clients from one host (%.2f s)"
              % (alice.nick, carl.nick, bob.nick, alice.nick, len(names),
                 time.monotonic() - t0))
        return 0
    except (Failure, OSError) as e:
        print("IRC self-test FAILED: %s" % e, file=sys.stderr)
        if current is not None:
            print("\n".join(current.transcript[-40:]), file=sys.stderr)
        return 1
    finally:
        for c in clients:
            c.close()


if __name__ == "__main__":
    sys.exit(main())
