#!/usr/bin/env bash
# The example host under hostile input: a line past the reader's limit is
# refused whole ('limit once, nothing of it evaluated, the next line runs),
# through a script and through a pipe; a line holding a NUL byte is
# 'domain; a write past the file-size limit is 'io and the host goes on;
# results printed before an error or a memory stop stay, in order; a
# script that is a directory or cannot be read exits 1.  Read
# through a pipe, the host prompts "z) " before each line: dropped here.
set -uo pipefail
hostbin=$1
# Each run of the host is bounded and killed past it: a hang fails the
# test instead of leaving a host that holds ctest's output pipe open.
zk() { timeout -k 5 300 "$hostbin" "$@"; }
export ZELKO_DIAG=0  # the error lines alone, no rendered diagnostics
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
pass=0 fail=0
check() {  # name, condition result
  if [ "$2" = 0 ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $1"; fi
}
# A string literal of 70,000 bytes whose bytes past 65,535 (and past 4,094)
# read as a statement that writes a file, were the line ever cut there.
/usr/bin/python3 - "$d" <<'PY'
import sys
d = sys.argv[1]
tail = "`:%s/bad 0:$`bad / " % d
def lit(cut):
    body = "x" * (cut - 3) + tail
    return 's:"' + body + "y" * (70000 - 4 - len(body)) + '"'
with open(d + "/long.zk", "w") as f:
    f.write("1+1\n" + lit(65535) + "\n" + lit(4094) + "\n" + "2+2\n")
with open(d + "/nul.zk", "wb") as f:
    f.write(b"1+1\n\"a\x00\" 1:\"b\"\n3+3\n")
PY
for mode in script pipe; do
  rm -f "$d/bad"
  if [ $mode = script ]; then
    out=$(zk "$d/long.zk" 2>"$d/err")
  else
    out=$(zk <"$d/long.zk" 2>"$d/err" | sed 's/^\(z) \)*//' | grep -v '^$')
  fi
  check "$mode: long lines print 'limit once each" "$([ "$(grep -c "^'limit$" "$d/err")" = 2 ] && echo 0 || echo 1)"
  check "$mode: nothing else on standard error" "$([ "$(grep -vc "^'limit$" "$d/err")" = 0 ] && echo 0 || echo 1)"
  check "$mode: the lines around them run" "$([ "$out" = $'2\n4' ] && echo 0 || echo 1)"
  check "$mode: no tail evaluated" "$([ ! -e "$d/bad" ] && echo 0 || echo 1)"
  if [ $mode = script ]; then
    out=$(zk "$d/nul.zk" 2>"$d/err")
  else
    out=$(zk <"$d/nul.zk" 2>"$d/err" | sed 's/^\(z) \)*//' | grep -v '^$')
  fi
  check "$mode: NUL line is 'domain" "$([ "$(cat "$d/err")" = "'domain" ] && echo 0 || echo 1)"
  check "$mode: lines around a NUL line run" "$([ "$out" = $'2\n6' ] && echo 0 || echo 1)"
done
# Past the file-size limit (ulimit -f counts 1024-byte blocks) a write
# fails 'io and the host goes on: no temporary file is left behind, and
# the files written before keep their bytes.
cat >"$d/fsz.zk" <<ZK
\`wcol ("$d/c";1 2 3;-1;0)
"$d/t" 1:"old"
\`qlog "$d/log"
\`wcol ("$d/c";5000#1.5;-1;0)
\`wcq ("$d/c";5000#1.5;-1;0)
"$d/t" 1:20000#"x"
"$d/t" 0:,20000#"x"
h:\`qho "$d/log"
h[,20000#"y"]
\`qhc h
\`rcol "$d/c"
1:"$d/t"
ZK
(ulimit -f 16; zk "$d/fsz.zk" >"$d/out" 2>"$d/err")
st=$?
check "size limit: the host is not killed" "$([ $st = 1 ] && echo 0 || echo 1)"
check "size limit: each write past it is 'io" "$([ "$(grep -c "^'io$" "$d/err")" = 5 ] && echo 0 || echo 1)"
check "size limit: old files keep their bytes" "$([ "$(tail -n 2 "$d/out")" = $'1 2 3\n"old"' ] && echo 0 || echo 1)"
check "size limit: the log holds its header alone" "$([ "$(wc -c <"$d/log")" = 8 ] && echo 0 || echo 1)"
check "size limit: no temporary file left" "$([ -z "$(find "$d" -name '*.tmp')" ] && echo 0 || echo 1)"
# Order of output: what a script printed stays, and stays first, when an
# error follows it, with standard output to a file and with both streams
# in one pipe.  A stop for memory writes its quote after the results on
# standard output and its name on standard error.
printf '1+1\n1+`a\n3\n' >"$d/err.zk"
printf '1+1\n1 "a\\n"\n' >"$d/w1.zk"
printf '1+1\na:1000000000#1\n3\n' >"$d/oom.zk"
both=$(zk "$d/err.zk" 2>&1)
check "error: in place between the results" "$([ "$both" = $'2\n\'type\n 1+`a\n  ^\n3' ] && echo 0 || echo 1)"
both=$(ZELKO_DIAG=1 zk "$d/err.zk" 2>&1)
check "diagnostic: in place between the results" \
  "$([ "$(head -n 1 <<<"$both")" = 2 ] && [ "$(tail -n 1 <<<"$both")" = 3 ] &&
     grep -q 'error\[E0102\]' <<<"$both" && echo 0 || echo 1)"
zk "$d/w1.zk" >"$d/out" 2>&1
check "a result comes before the engine's own later write" "$([ "$(cat "$d/out")" = $'2\na\n1' ] && echo 0 || echo 1)"
# (the whole of ldd's output is read: grep -q would end the pipe early,
# and pipefail would take ldd's broken pipe for no match)
if [[ $(ldd "$hostbin" 2>/dev/null) == *libasan* ]]; then
  echo "note: stop for memory not tried: the sanitizer needs more address space than the limit"
else
  (ulimit -v 4000000; zk "$d/oom.zk" >"$d/out" 2>"$d/err")
  st=$?
  check "memory stop: status 1" "$([ $st = 1 ] && echo 0 || echo 1)"
  check "memory stop: the result printed before stays, then the quote" "$([ "$(od -An -c "$d/out" | tr -d ' ')" = "2\n'" ] && echo 0 || echo 1)"
  check "memory stop: the name on standard error" "$([ "$(cat "$d/err")" = OOM ] && echo 0 || echo 1)"
  both=$(ulimit -v 4000000; zk "$d/oom.zk" 2>&1)
  check "memory stop: in order in one pipe" "$([ "$both" = $'2\n\'OOM' ] && echo 0 || echo 1)"
fi
zk "$d" >/dev/null 2>&1; check "a directory script exits 1" "$([ $? = 1 ] && echo 0 || echo 1)"
zk "$d/none.zk" >/dev/null 2>&1; check "a missing script exits 1" "$([ $? = 1 ] && echo 0 || echo 1)"
echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
