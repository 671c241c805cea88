"""scripts/install_deps.sh against stand-ins for dpkg, apt and sudo: what it
asks of the package servers, and when.

The script runs from a copy in a scratch folder (it unpacks into the build
folder beside its own), with a PATH whose first folder holds stand-ins that
write each call to a log and keep the state of the machine in files: which
packages are missing, whether the package lists name MariaDB's i386
development package of the installed client library's version, and whether
its download fails. Nothing reaches the real package system.

    python3 test_install_deps.py PATH/TO/scripts/install_deps.sh
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None  # the install_deps.sh under test, from the command line
VERSION = "1:10.11.19-0+deb12u1"

# The stand-ins log what changes the machine or asks a package server, as
# "[sudo ]NAME ARGS", and play their part from $STATE.
STAND_INS = {
    "id": 'echo 1000\n',
    "sudo": 'export VIA_SUDO=1\ncase $1 in\n  apt-get|dpkg) exec "$@" ;;\n'
            '  *) echo "sudo $*" >> "$STATE/log"; cat > /dev/null ;;\nesac\n',
    "dpkg": 'case $1 in\n'
            '  --print-architecture) echo amd64 ;;\n'
            '  --print-foreign-architectures) echo i386 ;;\n'
            '  *) echo "${VIA_SUDO:+sudo }dpkg $*" >> "$STATE/log" ;;\nesac\n',
    "dpkg-query": '# -W -f=FORMAT PACKAGE\n'
                  'package=${3%:amd64}; package=${package%:all}\n'
                  'if grep -qx "$package" "$STATE/missing"; then exit 1; fi\n'
                  'case $2 in\n  *Version*) printf "%s" "$VERSION" ;;\n'
                  '  *) printf "install ok installed" ;;\nesac\n',
    "apt-get": 'echo "${VIA_SUDO:+sudo }apt-get $*" >> "$STATE/log"\n'
               'case $1 in\n'
               '  update) [ -e "$STATE/never-named" ] || touch "$STATE/lists-name-it" ;;\n'
               '  install) : > "$STATE/missing" ;;\n'
               '  download)\n'
               '    [ -e "$STATE/lists-name-it" ] && [ ! -e "$STATE/download-fails" ] || exit 100\n'
               '    touch "libmariadb-dev_10.11.19-0+deb12u1_i386.deb" ;;\n'
               'esac\n',
    # Local: it reads the lists, asks no server, and is not logged.
    "apt-cache": '[ -e "$STATE/lists-name-it" ] && echo "Package: libmariadb-dev"\nexit 0\n',
    "dpkg-deb": '# -x DEB FOLDER\nmkdir -p "$3/usr/include/mariadb" && touch "$3/usr/include/mariadb/mysql.h"\n',
}


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zv-install-deps-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.mkdir(os.path.join(self.folder, "scripts"))
        self.script = os.path.join(self.folder, "scripts", "install_deps.sh")
        shutil.copy(SCRIPT, self.script)
        self.bin = os.path.join(self.folder, "bin")
        self.state = os.path.join(self.folder, "state")
        os.mkdir(self.bin)
        os.mkdir(self.state)
        for name, body in STAND_INS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as out:
                out.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        self.headers = os.path.join(self.folder, "build", "deps-i386", "mariadb")

    def machine(self, missing=(), lists_name_it=True, never_named=False, download_fails=False, unpacked=None):
        """The machine's state: missing packages, the package lists (and
        whether an update makes them name the version), the download, and
        the headers' version already unpacked (None: none)."""
        with open(os.path.join(self.state, "missing"), "w") as out:
            out.write("".join(p + "\n" for p in missing))
        for flag, on in (("lists-name-it", lists_name_it), ("never-named", never_named),
                         ("download-fails", download_fails)):
            path = os.path.join(self.state, flag)
            if on:
                open(path, "w").close()
            elif os.path.exists(path):
                os.remove(path)
        shutil.rmtree(os.path.join(self.folder, "build"), True)
        if unpacked is not None:
            os.makedirs(os.path.join(self.headers, "usr", "include", "mariadb"))
            open(os.path.join(self.headers, "usr", "include", "mariadb", "mysql.h"), "w").close()
            with open(os.path.join(self.headers, "version"), "w") as out:
                out.write(unpacked + "\n")
        open(os.path.join(self.state, "log"), "w").close()

    def run_script(self, *args):
        env = dict(os.environ, PATH=self.bin + ":/usr/bin:/bin", STATE=self.state, VERSION=VERSION)
        env.pop("VIA_SUDO", None)
        done = subprocess.run([self.script, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)
        with open(os.path.join(self.state, "log")) as log:
            calls = [line.rstrip("\n") for line in log]
        return done, calls

    def unpacked_version(self):
        if not os.path.exists(os.path.join(self.headers, "usr", "include", "mariadb", "mysql.h")):
            return None
        with open(os.path.join(self.headers, "version")) as version:
            return version.read().strip()

    def test_what_is_fetched_and_when(self):
        download = "apt-get download -qq libmariadb-dev:i386=" + VERSION
        update = "sudo apt-get update -qq"
        install = "sudo apt-get install -y -qq --no-install-recommends faketime"
        policy = ["sudo tee /usr/sbin/policy-rc.d", "sudo chmod +x /usr/sbin/policy-rc.d"]
        cleanup = ["sudo rm -f /usr/sbin/policy-rc.d"]
        if os.path.exists("/usr/sbin/policy-rc.d"):
            policy, cleanup = [], []
        cases = [
            # (what, arguments, machine, calls, headers' version after)
            ("the demo's or another preset's set-up, nothing missing, lists empty", [],
             dict(lists_name_it=False), [], None),
            ("a missing package without --i386", [],
             dict(missing=["faketime"], lists_name_it=False), policy + [update, install] + cleanup, None),
            ("--i386, headers not unpacked yet", ["--i386"], {}, [download], VERSION),
            ("--i386, headers of that version unpacked", ["--i386"], dict(unpacked=VERSION), [], VERSION),
            ("--i386, headers of another version unpacked", ["--i386"],
             dict(unpacked="1:10.11.6-0+deb12u1"), [download], VERSION),
            ("--i386, lists that do not name the version", ["--i386"],
             dict(lists_name_it=False), [update, download], VERSION),
            ("--i386, a missing package and lists that do not name the version: one update", ["--i386"],
             dict(missing=["faketime"], lists_name_it=False), policy + [update, install, download] + cleanup,
             VERSION),
        ]
        for what, args, state, calls, version in cases:
            with self.subTest(what):
                self.machine(**state)
                done, made = self.run_script(*args)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(made, calls, done.stdout + done.stderr)
                self.assertEqual(self.unpacked_version(), version)

    def test_a_failed_download_fails_the_script_after_one_update_at_most(self):
        cases = [
            # (what, machine, updates)
            ("the lists name the version", dict(download_fails=True), 0),
            ("a missing package, and no update makes the lists name the version",
             dict(missing=["faketime"], lists_name_it=False, never_named=True), 1),
        ]
        for what, state, updates in cases:
            with self.subTest(what):
                self.machine(**state)
                done, calls = self.run_script("--i386")
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(calls.count("sudo apt-get update -qq"), updates, calls)
                self.assertIsNone(self.unpacked_version())

    def test_an_unknown_argument_gets_the_usage_line(self):
        self.machine()
        done, calls = self.run_script("--amd64")
        self.assertEqual(done.returncode, 2)
        self.assertIn("usage: ", done.stderr)
        self.assertEqual(calls, [])


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
