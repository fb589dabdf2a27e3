#!/usr/bin/env bash
# The README's example prints what examples/hello.out says it prints, and
# nothing on standard error: every statement succeeds.  Then scripts with
# block comments, strings and lambdas over several lines: the host running
# one prints what loading it (\l) in the same host prints.
set -euo pipefail
hostbin=$1 script=$2
# Each run of the host is bounded and killed past it: a hang fails the
# test instead of leaving a host that holds ctest's output pipe open.
zk() { timeout -k 5 300 "$hostbin" "$@"; }
err=$(mktemp) dir=$(mktemp -d)
trap 'rm -rf "$err" "$dir"' EXIT
out=$(ZELKO_DIAG=1 zk "$script" 2>"$err")
want=$(cat "${script%.zk}.out")
if [ "$out" != "$want" ]; then
  echo "example output differs:"; diff <(echo "$want") <(echo "$out") || true
  echo "0 passed, 1 failed"; exit 1
fi
if [ -s "$err" ]; then
  echo "example wrote to standard error:"; cat "$err"
  echo "0 passed, 1 failed"; exit 1
fi

# Each case is printf text.  A failing statement ends a load, and the host
# goes on after one, so a case fails at most in its last statement.
cases=(
  'a:1\n/\na:2\n\\\na\n'
  'a:1 /\na:2\n\\\na\n'
  'a:1\n  /\na:2\n\\\na\n'
  'a:1\n/\n{ ( [ "\n\\\na\n'
  'a:1\n/\n\\ \na:2\n\\\na\n'
  'a:1\n/\n\\\na\n'
  'a:1\n/\n\\t 1\n\\\na\n'
  'a:1\n/ \na:2\na\n'
  'a:1\r\n/\r\na:2\r\n\\\r\na\r\n'
  'a:1\na\n/\na:2\n\\'
  'a:1\na\n/\na:2\n'
  'a:1\na\n/'
  'a:1\na\n\\\n'
  'a:1\na\n\\'
  's:"x /\n/\n)"\ns\n'
  's:"/ (";t:"\\\\"\n/\n"\n\\\ns,t\n'
  'f:{[x]\n/\n} ) "\n\\\nx+1}\nf 2\n'
  'f:{x+1 / one more }\n }\nf 1\n'
  'f:{\n a:x /\n  a:0\n\\\n a*2}\nf 3\n'
  'g:{x,"\n/\n"}\ng "a"\n'
)
fail=0
for c in "${cases[@]}"; do
  printf "$c" >"$dir/s.zk"
  printf '\\l %s\n' "$dir/s.zk" >"$dir/l.zk"
  got=$(ZELKO_DIAG=0 zk "$dir/s.zk" 2>&1 || true)
  want=$(ZELKO_DIAG=0 zk "$dir/l.zk" 2>&1 || true)
  if [ "$got" != "$want" ]; then
    echo "script $c: the host printed"; echo "$got"; echo "where loading it printed"; echo "$want"
    fail=$((fail + 1))
  fi
done
echo "$((1 + ${#cases[@]} - fail)) passed, $fail failed"
[ "$fail" -eq 0 ]
