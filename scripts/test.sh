#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal
# build (unit tests and the long differential runs), then the unit tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# C-host thread tests under ThreadSanitizer, then a minute of each fuzz
# target (all at once) on the committed corpus.
#
# Each test stage runs through stage(): every test has a bound (the ctest
# entries and the sanitized suites run through scripts/testrun.sh, which
# scales it by the machine's load, within the hour), and the stage has a
# temporary directory of its own (TMPDIR) and runs below a child
# subreaper: a process it started that is still alive after it, however
# it was started, or a file it left in its temporary directory or in a
# test's TMPDIR, fails the run, named by its test (scripts/linger.py).
# Other work on the machine, in /tmp or not, is none of the stage's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3

# As root, where a mount namespace can be made, the stage's temporary
# directory is also its /tmp (bound over it in a namespace of the stage's
# own), so that a file left below /tmp by a path written out, or by a
# child that dropped TMPDIR with the rest of its environment, is the
# stage's and fails it; the stage's directory is then below /var/tmp,
# which the bind leaves in sight.
stage() {
  local root rc=0 ns=() rp sig=
  # (tried first in a namespace thrown away: a container may refuse
  # either; and not where /var/tmp or this checkout is /tmp or below it,
  # which the bind would hide: a clone made in /tmp builds and tests there)
  local vt wd
  vt=$(readlink -f /var/tmp 2>/dev/null)/
  wd=$(pwd -P)/
  if [ "$(id -u)" = 0 ] && [ -d /var/tmp ] && [ "${vt#/tmp/}" = "$vt" ] && [ "${wd#/tmp/}" = "$wd" ] &&
    unshare -m --propagation private mount --bind /var/tmp /tmp 2>/dev/null; then
    root=$(mktemp -d /var/tmp/zkstage.XXXXXX)
    ns=(unshare -m --propagation private sh -c 'mount --bind "$0" /tmp && exec "$@"' "$root/tmp")
  else
    root=$(mktemp -d "${TMPDIR:-/tmp}/zkstage.XXXXXX")
  fi
  chmod 755 "$root"  # the tests' TMPDIRs below it are open to every user
  "$py" scripts/linger.py begin "$root"
  # waited for in the background, where an interrupt or SIGTERM is taken
  # at once: the subreaper then ends all the stage started, and the check
  # still clears what it left
  ZK_TEST_ROOT=$root ZK_TEST_STAGE=$root TMPDIR=$root/tmp "$py" scripts/linger.py reap "${ns[@]}" "$@" <&0 &
  rp=$!
  trap 'sig=1; kill -TERM $rp 2>/dev/null' INT TERM HUP
  while :; do
    wait $rp && rc=0 || rc=$?
    [ $rc -gt 128 ] && kill -0 $rp 2>/dev/null || break
  done
  trap - INT TERM HUP
  "$py" scripts/linger.py check "$root" || rc=1
  rm -rf "$root"
  [ -z "$sig" ] || { echo "stage interrupted: $*"; exit 130; }
  [ $rc = 0 ] || echo "stage failed: $*"
  return $rc
}

# Line tables are all a failing test's backtrace needs, and cheaper to build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
ninja -C build
stage ctest --test-dir build --output-on-failure -j "$jobs"

# The same for a sanitizer report.  This build also writes the engine's
# call graphs, against which the ctest entry recursion checks the list of
# recursive functions and their guards (tests/recursion.txt), and wsites
# the places that change a file (tests/wsites.txt), both from what the
# objects link, as msites (every mapping through vmap) is; nets_plant
# plants a site of each kind the two must catch.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=ON -DZK_BENCH=OFF -DZK_CALLGRAPH=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
ninja -C build-asan
# Sanitized frames are several times larger: the 2,048-call depth limit
# needs a bigger main-thread stack than the default 8 MiB there.
ulimit -s 262144 2>/dev/null || ulimit -s unlimited 2>/dev/null || true
# The GoogleTest binary one suite per process (scripts/suites.sh), then the
# other unit-labelled tests (C API programs, the terminal and Python hosts,
# the joins at a lowered item limit).
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
stage scripts/suites.sh build-asan "$jobs"
stage ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit \
  -R '^(capi_.*|example_host|term_host|py_zelko|recursion|wsites|msites|nets_plant|ItemLimit\..*)$'
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# The C-host thread tests under ThreadSanitizer: only the library and those
# tests (target capi_thread_tests), at -O1 with line tables, the cheapest
# build whose reports still name their lines.  A report fails the test
# (the sanitizer's exit status).  Without address randomisation: some
# kernels randomise more bits than the sanitizer's memory layout allows.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_TSAN=ON -DZK_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
ninja -C build-tsan capi_thread_tests
norand=()
setarch "$(uname -m)" -R true 2>/dev/null && norand=(setarch "$(uname -m)" -R)
TSAN_OPTIONS=second_deadlock_stack=1 \
  stage "${norand[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^capi_.*thread'

# The fuzz targets build with clang (scripts/fuzz.sh skips with a message
# when it is missing); one minute each, side by side.
stage scripts/fuzz.sh run 60
