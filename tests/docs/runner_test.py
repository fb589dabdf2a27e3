#!/usr/bin/env python3
"""The documentation runner catches what drifts: each case is a small
Markdown file that must fail with the texts given (or pass), run by
scripts/docrun.py against this build.  Then the reference check against
the library's tables, over a reference with one entry too many and the
rest missing.  Every scratch file lives in one directory made here, which
must be empty again after each run, and is removed at the end.

runner_test.py HOST LIBDIR PYDIR INCLUDE [CC]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts", "docrun.py")
ZK, C, PY, OUT = "```zk\n", "```c\n", "```python\n", "```output\n"
END = "```\n"
CPROG = ('#include <stdio.h>\n#include "zelko_capi.h"\nint main(void) {\n'
         '  if (zelko_init(NULL) != 0) return 1;\n  zelko_value v = zelko_eval_str("2*21");\n'
         '  char *s = zelko_format_plain(v);\n  printf("%s\\n", s);\n  zelko_free(s);\n'
         '  zelko_release(v);\n  return 0;\n}\n')

# (name, Markdown text, None to pass or the texts the failure must show)
CASES = [
    ("every kind passes", open(os.path.join(HERE, "sample.md")).read(), None),
    ("a wrong answer", ZK + "  x:2 3\n  x*10\n20 31\n  x\n2 3\n" + END,
     [":3: statement x*10", "expected:\n      20 31\n", "got:\n      20 30\n"]),
    ("an answer missing", ZK + "  1+1\n" + END, [":2: statement 1+1", "(nothing)", "      2\n"]),
    ("an error shown by more than its first line",
     ZK + "  1+`a\n'type\n 1+`a\n" + END, ["statement 1+`a", "got:\n      'type\n"]),
    ("a name from an earlier block", ZK + "  y:5\n" + END + "text\n\n" + ZK + "  y\n6\n" + END,
     [":7: statement y", "got:\n      5\n"]),
    ("a lambda over lines", ZK + "  f:{[a]\n    a+1}\n  f 1\n3\n" + END,
     [":4: statement f 1", "got:\n      2\n"]),
    ("a statement left open", ZK + "  f:{x\n1\n" + END, ["still open"]),
    ("a command with a bracket is one line", ZK + "  \\l nonesuch(.zk\n'io\n  1+1\n2\n" + END,
     None),
    ("standard error in order", PY + "import sys\nprint(1)\nprint(2, file=sys.stderr)\nprint(3)\n" + END
     + OUT + "1\n3\n2\n" + END, ["got:\n      1\n      2\n      3\n"]),
    ("a hang", ZK + "  1+1\n2\n  {1b}{x+1}/0\n  3\n3\n" + END,
     [":4: statement {1b}{x+1}/0", "was still running at the bound"]),
    ("a C example's output", C + CPROG + END + OUT + "41\n" + END,
     ["the c example's output (line 15)", "got:\n      42\n"]),
    ("a C example that does not compile", C + "int main(void) { return x; }\n" + END + OUT + END,
     ["does not compile"]),
    ("a C example without output", C + CPROG + END + "\n" + ZK + "  1\n1\n" + END,
     ["needs an ```output block"]),
    ("a Python example's output",
     PY + "from zelko import _zelko\n_zelko.init()\nprint(_zelko.eval('!3'))\n" + END + OUT + "x\n" + END,
     ["the python example's output", "expected:\n      x\n"]),
    ("a Python example that fails", PY + "raise SystemExit(3)\n" + END + OUT + END, ["(exit status 3)"]),
    ("a block not closed", ZK + "  1\n1\n", ["block not closed"]),
]


def run(args, env, timeout):
    p = subprocess.run([sys.executable, RUNNER] + args, capture_output=True, env=env, timeout=timeout)
    return p.returncode, p.stdout.decode() + p.stderr.decode()


def main():
    host, lib, py, inc = sys.argv[1:5]
    extra = sys.argv[5:6]
    fails = 0
    top = tempfile.mkdtemp(prefix="docrun_test.")
    try:
        scratch, docs = os.path.join(top, "tmp"), os.path.join(top, "docs")
        os.mkdir(scratch)
        env = dict(os.environ, TMPDIR=scratch, DOCRUN_BOUND="3")
        env.pop("PYTHONUNBUFFERED", None)  # the runner must not need it from outside
        for name, text, want in CASES:
            os.mkdir(docs)
            shutil.copytree(os.path.join(HERE, "data"), os.path.join(docs, "data"))
            with open(os.path.join(docs, "t.md"), "x") as f:
                f.write(text)
            t0 = time.time()
            rc, out = run([host, lib, py, inc, docs] + extra, env, 300)
            took = time.time() - t0
            bad = []
            if want is None and rc != 0:
                bad.append("failed where it should pass")
            if want is not None and rc == 0:
                bad.append("passed where it should fail")
            bad += ["does not show %r" % w for w in want or [] if w not in out]
            if os.listdir(scratch):
                bad.append("left %s behind" % os.listdir(scratch))
                shutil.rmtree(scratch)
                os.mkdir(scratch)
            if bad:
                fails += 1
                print("%s (%.1f s): %s\n%s" % (name, took, "; ".join(bad), out))
            shutil.rmtree(docs)
        # the reference check: an entry without a name, and names without one
        os.mkdir(docs)
        with open(os.path.join(docs, "r.md"), "x") as f:
            f.write("### builtin `csvr`: reads\n\n" + ZK + "  1\n1\n" + END + "### builtin `zzz`: none\n\n"
                    "### dyad `+`: add\n\n```c\n```\n## more\n" + ZK + "  1\n1\n" + END)
        rc, out = run(["--table", os.path.join(lib, "libzelko.so"), docs], env, 120)
        want = ["r.md:7: an entry for builtin `zzz`, which the engine does not have",
                "r.md:7: an entry without a zk example", "r.md:9: an entry without a zk example",
                "no entry for builtin `j`", "no entry for monad `+`", "no entry for adverb `/:`",
                "no entry for triad `?`", "no entry for dyad `0:`"]
        gone = ["no entry for builtin `csvr`", "r.md:1: an entry without", "no entry for dyad `+`", "monad `srt`", "monad `las`", "dyad `mkl`"]
        bad = [w for w in want if w not in out] + ["shows %r" % g for g in gone if g in out]
        if rc == 0 or bad:
            fails += 1
            print("reference check: %s\n%s" % (bad, out))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("%d passed, %d failed" % (len(CASES) + 1 - fails, fails))
    return fails != 0


if __name__ == "__main__":
    sys.exit(main())
