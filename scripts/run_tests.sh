#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every CI preset,
# starts the private services the tests need (MariaDB, two IRC networks), runs
# ctest per preset, runs the fuzz targets for a bounded time, stops the
# services by pid.
# Exits non-zero when anything fails.
#
# Environment knobs:
#   ZV_PRESETS       presets to build and test (default "release asan tsan release-i386";
#                    release-i386 builds the Half-Life 1 plug-in for i386 and runs
#                    its hl1 tests, through qemu-i386 where the kernel cannot run
#                    i386 programs)
#   ZV_I386_EMULATOR emulator for the i386 tests even where the kernel runs them
#                    (for example qemu-i386; read at the first configure of
#                    build/release-i386 only: remove that folder to change it)
#   ZV_FUZZ_SECONDS  seconds per fuzz target (default 60; 0 skips fuzzing)
#   ZV_JOBS          build parallelism (default: number of processors)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

presets=${ZV_PRESETS:-"release asan tsan release-i386"}

# MariaDB's i386 headers are fetched only when the i386 preset is built.
deps_args=()
case " $presets " in
  *" release-i386 "*) deps_args+=(--i386) ;;
esac
"$root/scripts/install_deps.sh" "${deps_args[@]}" || { echo "dependency installation failed" >&2; exit 1; }

fuzz_seconds=${ZV_FUZZ_SECONDS:-60}
jobs=${ZV_JOBS:-$(nproc)}
envfile="$root/build/test-services.env"
ircenv="$root/build/test-ircd.env"
ircplainenv="$root/build/test-ircd-plain.env"
status=0
failed=()

if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-"$root/.cache/ccache"}
  ccache --max-size=5G >/dev/null 2>&1 || true
fi

cleanup() {
  "$root/scripts/test_ircd.sh" stop "$ircplainenv" >/dev/null 2>&1 || true
  "$root/scripts/test_ircd.sh" stop "$ircenv" >/dev/null 2>&1 || true
  "$root/scripts/test_mariadb.sh" stop "$envfile" >/dev/null 2>&1 || true
}
trap cleanup EXIT INT TERM

step() {
  local name=$1; shift
  echo "=== $name"
  local t0=$SECONDS
  if "$@"; then
    echo "=== $name: ok ($((SECONDS - t0)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - t0)) s)"
    status=1
    failed+=("$name")
  fi
}

for p in $presets; do
  step "configure $p" cmake --preset "$p" --log-level=WARNING
  step "build $p" cmake --build --preset "$p" -j "$jobs"
done

step "start MariaDB" "$root/scripts/test_mariadb.sh" start "$envfile"
if [ -f "$envfile" ]; then
  # shellcheck disable=SC1090
  . "$envfile"
fi
step "start IRC network" "$root/scripts/test_ircd.sh" start "$ircenv"
if [ -f "$ircenv" ]; then
  # shellcheck disable=SC1090
  . "$ircenv"
  step "IRC network self-test" python3 "$root/scripts/test_ircd_selftest.py"
fi
# The same network without the IRCv3 capabilities that report accounts: the
# daemon's tests of rights there learn accounts through WHOIS only.
step "start IRC network without IRCv3 capabilities" "$root/scripts/test_ircd.sh" start-plain "$ircplainenv"
if [ -f "$ircplainenv" ]; then
  # shellcheck disable=SC1090
  . "$ircplainenv"
fi

for p in $presets; do
  step "test $p" ctest --preset "$p" -j "$jobs"
done

# The common library's, the link's, the core's, the Half-Life 1 plug-in's and
# the daemon's release suites once more, each test program twice in one
# process and in a shuffled order: a test that depends on the order of tests,
# or leaves state behind that breaks its own second run, fails here. The
# Source plug-in's and the IRC suites run at real-time pace for minutes; they
# run once.
case " $presets " in
  *" release "*)
    step "test release shuffled, twice per process" \
      env GTEST_SHUFFLE=1 GTEST_REPEAT=2 ctest --preset release -j "$jobs" -L "libcommon|link|seam|db|core|hl1|daemon"
    ;;
esac

if [ "$fuzz_seconds" != "0" ] && [ -f "$root/fuzz/CMakeLists.txt" ]; then
  step "configure fuzz" cmake --preset fuzz --log-level=WARNING
  step "build fuzz" cmake --build --preset fuzz -j "$jobs"
  for target in "$root"/build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="$root/build/fuzz/corpus-$name"
    mkdir -p "$corpus"
    seeds="$root/fuzz/seeds/$name"
    [ -d "$seeds" ] || seeds=""
    step "fuzz $name" "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=1024 \
        -print_final_stats=1 "$corpus" $seeds
  done
fi

cleanup
trap - EXIT INT TERM

if [ $status -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
else
  echo "All tests passed."
fi
exit $status
