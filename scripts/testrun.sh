#!/usr/bin/env bash
# Runs one test so that nothing it starts outlives it unseen: every ctest
# test and every sanitized suite goes through here.
#   testrun.sh [-n NAME] [-t SECONDS] COMMAND [ARG...]
# The command runs
#  - below a child subreaper (scripts/linger.py reap): whatever it starts
#    stays below it however it was started (a double fork, setsid, an
#    empty environment), and what is still alive as the test ends is
#    named, killed and fails the test;
#  - with ZK_TEST=NAME (by default its --gtest_filter, else the command's
#    file name) and ZK_TEST_ID, this run's own, in its environment: a
#    second means, for what left the tree (its process carrying them);
#  - with TMPDIR a fresh directory of its own, below ZK_TEST_ROOT when the
#    stage set one, open to every user as /tmp is (a test's child may
#    take another user's identity);
#  - standard input the caller's, /dev/null where it has none;
#  - its output through a file, not the caller's pipe: a child that kept
#    the pipe open would hold ctest until the child ended;
#  - a bound of SECONDS (300 unless given) times the machine's load (the
#    1-minute load or the threads runnable, per core, 1 to 4), at most
#    BOUND_MAX, past which its process group is sent SIGTERM, and SIGKILL
#    10 s later (a test may ignore SIGTERM), and the test fails, named.
#    BOUND_MAX keeps every test, and ctest's own TIMEOUT above it
#    (CMakeLists.txt), within an hour: CI's whole run has an hour and a
#    half.
# When it has ended, a process still carrying this run's ID (one that left
# the tree) or a file left in its TMPDIR, hidden or not, fails the test,
# named; both are removed.  What outlives this script, the stage's check
# (scripts/linger.py) finds.
set -u
name= secs=300
while [ $# -gt 0 ]; do
  case $1 in
    -n) name=$2; shift 2 ;;
    -t) secs=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ -z "$name" ]; then
  name=${1##*/}
  for a in "$@"; do
    case $a in --gtest_filter=*) name=${a#--gtest_filter=} ;; esac
  done
fi
# CI may start this with no standard input at all: a test's first file
# would then be its fd 0, which the engine's terminal code reads
[ -e /proc/$$/fd/0 ] || exec </dev/null
# (few processes started here: on a loaded machine each costs a tenth of
# a second, and every test pays them)
read -r l1 _ _ run _ </proc/loadavg
n=0
while read -r c _; do [[ $c == cpu[0-9]* ]] && n=$((n + 1)); done </proc/stat
l=$((10#${l1/./})) r=$((${run%%/*} * 100))
load=$(((l > r ? l : r) / (n > 0 ? n : 1)))
load=$((load < 100 ? 100 : load > 400 ? 400 : load))
bound=$(((secs * load + 99) / 100))
BOUND_MAX=3540
bound=$((bound > BOUND_MAX ? BOUND_MAX : bound))
id=$$-${EPOCHREALTIME/[.,]/}
safe=${name//[^A-Za-z0-9._-]/_}
tmp=${ZK_TEST_ROOT:-${TMPDIR:-/tmp}}/zkt.${safe:0:40}.$id
mkdir -m 1777 "$tmp" || exit 2
out=$tmp.out
say() { printf 'testrun: %s: %s\n' "$name" "$*"; }
# the test's own process group (timeout's): what it forks is ended with it
t0=$EPOCHREALTIME
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
here=${BASH_SOURCE[0]%/*}
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
# Waited for in the background, where a signal to this script is taken at
# once: an interrupt or SIGTERM here ends the test and all it started,
# then what it left is cleared as after any test (the subreaper also ends
# them when this script is killed outright).
ZK_TEST=$name ZK_TEST_ID=$id TMPDIR=$tmp "$py" -S -E "$here/linger.py" reap -n "$name" \
  timeout -k 10 "$bound" "$@" >"$out" 2>&1 <&0 &
rp=$! sig=
trap 'sig=1; kill -TERM $rp 2>/dev/null' INT TERM HUP
while :; do
  wait $rp
  rc=$?
  [ $rc -gt 128 ] && kill -0 $rp 2>/dev/null || break
done
trap - INT TERM HUP
t1=$EPOCHREALTIME
# the stage's check names the test of a file left in the stage's
# temporary directory, or of a process, from these
[ -n "${ZK_TEST_ROOT:-}" ] && printf '%s\t%s\t%s\n' "$name" "${t0/,/.}" "${t1/,/.}" >>"$ZK_TEST_ROOT/.log"
cat "$out"
[ -n "$sig" ] && say "interrupted; ended" && rc=$((rc > 128 ? rc : 130))
if [ $rc = 124 ] || [ $rc = 137 ] && [ "${t1%%[.,]*}" -ge $((${t0%%[.,]*} + bound)) ]; then
  say "did not end in $bound s ($secs s at load $l1); ended"
  rc=124
fi
# processes of this run that left the tree (where the kernel has no child
# subreaper, all of them): those whose environment holds its ID (a
# zombie's is empty).  A child the kernel kills as its parent ends is
# taken a moment later on a busy machine: a few seconds' grace.
mine() { grep -lzx "ZK_TEST_ID=$id" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3; }
left=$(mine)
end=$((SECONDS + 3))
while [ -n "$left" ] && [ $SECONDS -lt $end ]; do
  sleep 0.2
  left=$(mine)
done
for p in $left; do
  say "left process $p: $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null | cut -c1-200)"
  kill -KILL "$p" 2>/dev/null
  [ $rc = 0 ] && rc=1
done
shopt -s nullglob dotglob
files=("$tmp"/*)
if [ ${#files[@]} -gt 0 ]; then
  say "left in its TMPDIR: ${files[*]##*/}"
  [ $rc = 0 ] && rc=1
fi
rm -rf "$tmp" "$out"
exit $rc
