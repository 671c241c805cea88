# Shell functions shared by the scripts that start private services for the
# tests (scripts/test_*.sh); sourced, not run.

# find_bin NAME...: prints the path of the first program found on PATH or in
# /usr/sbin (where Debian puts daemons, often outside a user's PATH).
find_bin() {
  for b in "$@"; do
    if command -v "$b" >/dev/null 2>&1; then command -v "$b"; return 0; fi
    if [ -x "/usr/sbin/$b" ]; then echo "/usr/sbin/$b"; return 0; fi
  done
  return 1
}
