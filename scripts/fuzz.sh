#!/usr/bin/env bash
# Builds and runs the libFuzzer targets in tests/fuzz with clang, every
# engine source instrumented (address, undefined behaviour, coverage).
#
#   scripts/fuzz.sh build          build build-fuzz/parse_fuzz, eval_fuzz,
#                                  qdes_fuzz, des_fuzz, json_fuzz, rcol_fuzz
#                                  and csv_fuzz
#   scripts/fuzz.sh run SECONDS    build, then run all at once for SECONDS
#                                  each on the committed corpus; fails on
#                                  any fault a target reports.  Each target
#                                  takes a core: json_fuzz runs beside the
#                                  other four only when there is a fifth.
#                                  Every seed runs once first, on its own
#                                  (see seeds1): a failing seed fails the run.
#
# ZK_FUZZ_SEEDS=DIR adds DIR's inputs to eval_fuzz's seeds (the statement
# sweep writes its statements there: ZK_SWEEP_SEEDS=DIR build/unit_tests
# --gtest_filter='Sweep*').  ZK_FUZZ_JOBS caps the compile jobs.
#
# The decoders' targets (qdes_fuzz, des_fuzz) also read each input as the
# head of 128 MiB of bytes that are no value, so small inputs claim large
# counts, under a cap of their own (tests/fuzz/ipc_fuzz.cpp): for them an
# input that takes more than libFuzzer's limits (memlim) or ends the
# process past the cap is a fault, not an input set aside.
#
# The engine objects go into one archive whose calls into the system are
# renamed to the sandbox's stand-ins (tests/fuzz/sandbox.syms), so random
# statements reach no file, process or signal.  eval_fuzz starts from
# tests/fuzz/corpus/eval plus every statement of tests/lang/*.cases, with
# tests/fuzz/eval.dict plus the verb and builtin names of
# src/eval/tables.cpp as its dictionary.  New corpus entries and fault
# reproducers go to build-fuzz/ (see the log there); a fault found and
# fixed is kept by copying its input into tests/fuzz/corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
cxx=${ZK_FUZZ_CXX:-clang++}
jobs=${ZK_FUZZ_JOBS:-$(nproc)}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx is not installed (scripts/deps.sh installs it); fuzzing skipped"
  exit 0
fi
launch=()
command -v ccache >/dev/null && launch=(ccache)
cf=(-std=c++20 -O1 -gline-tables-only -fno-exceptions -fno-rtti -ffp-contract=off -msse4.2 -fno-omit-frame-pointer
    -Isrc -Iinclude)
san=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)

build() {
  mkdir -p $out/obj
  local srcs
  srcs=$(find src/core src/eval src/capi src/num src/list src/order src/table src/io src/shell \
    -name '*.cpp' 2>/dev/null | sort)
  # One object per source, in parallel; ccache makes a rebuild cheap.  The
  # VM's dispatch loop takes clang minutes at -O1 with the undefined-
  # behaviour checks and seconds at -O0, where it keeps every check.
  printf '%s\n' $srcs | xargs -P "$jobs" -n 1 bash -c '
    o='"$out"'/obj/$(echo "$1" | tr / _).o
    opt=; [ "$1" = src/eval/vm.cpp ] && opt=-O0
    '"${launch[*]} $cxx ${cf[*]} ${san[*]}"' $opt -fsanitize=fuzzer-no-link -c "$1" -o "$o" ||
      { echo "fuzz: $1 does not compile"; exit 255; }' _
  rm -f $out/libzkfuzz.a
  # The builtin table reaches aim (Arrow records read at addresses the
  # caller gives) through the sandbox's refusal instead: tests/fuzz/sandbox.cpp.
  objcopy --redefine-sym _ZN2zk3aimEm=zkfz_aim $out/obj/src_eval_tables.cpp.o $out/tables-sandboxed.o
  local objs=()
  for f in $srcs; do
    if [ "$f" = src/eval/tables.cpp ]; then objs+=("$out/tables-sandboxed.o"); else objs+=("$out/obj/$(echo "$f" | tr / _).o"); fi
  done
  ar rcs $out/libzkfuzz.a "${objs[@]}"
  objcopy --redefine-syms=tests/fuzz/sandbox.syms $out/libzkfuzz.a
  for t in parse_fuzz eval_fuzz json_fuzz rcol_fuzz csv_fuzz; do
    "$cxx" "${cf[@]}" "${san[@]}" -fsanitize=fuzzer tests/fuzz/$t.cpp tests/fuzz/sandbox.cpp \
      $out/libzkfuzz.a -lpthread -ldl -o $out/$t
  done
  # The decoders' targets: one source, two entry points.
  for t in qdes_fuzz des_fuzz; do
    local d=()
    [ $t = des_fuzz ] && d=(-DZK_FUZZ_DES)
    "$cxx" "${cf[@]}" "${san[@]}" "${d[@]}" -fsanitize=fuzzer tests/fuzz/ipc_fuzz.cpp \
      tests/fuzz/sandbox.cpp $out/libzkfuzz.a -lpthread -ldl -o $out/$t
  done
  # The dictionary: the fixed glyphs and forms, then every name the verb
  # and builtin tables bind.
  { cat tests/fuzz/eval.dict
    grep -o 'X([0-9]*, "[^"]\+"' src/eval/tables.cpp | sed 's/^X([0-9]*, //' | sort -u
  } > $out/eval.dict
  # Seeds: each statement of the language cases on its own.
  mkdir -p $out/seed
  local n=0
  for f in tests/lang/*.cases; do
    while IFS= read -r line; do
      case "$line" in ''|'/ '*) continue ;; esac
      printf '%s' "${line%% -> *}" > $out/seed/$(basename "$f" .cases)-$n
      n=$((n + 1))
    done < "$f"
  done
}

# seeds1 TARGET CORPUS...: every input of the CORPUS directories once, in
# order, named on the command line of a process without fork mode, a few
# hundred a process.  The fork mode loads its corpus through a merge that
# drops the inputs that fail, so a failing seed would go unreported.  A
# seed that runs past the time limit or asks for more memory than the
# limits allow (libFuzzer's, or the sandbox's budget, which ends the
# process quietly) is no fault, as in the fork run: it is named in the log
# and the pass goes on after it.  Anything else a seed ends in fails.  The
# pass allows 3 s a seed: the corpus holds legal statements that never
# converge, and each would otherwise cost the fork run's 10 s.
# memlim TARGET: libFuzzer's memory limits for TARGET; memfault TARGET:
# whether going past them is a fault of TARGET's.
memlim() {
  case $1 in
    qdes_fuzz|des_fuzz) echo -rss_limit_mb=1536 -malloc_limit_mb=1536 ;;
    *) echo -rss_limit_mb=4096 -malloc_limit_mb=2048 ;;
  esac
}
memfault() { [[ $1 == qdes_fuzz || $1 == des_fuzz ]]; }

seeds1() {
  local t=$1 art=$out/sart-$1 log=$out/$1.seeds.log list=$out/seeds-$1.list aside=$out/aside-$1.list
  shift
  rm -rf "$art" "$log"
  : > "$aside"
  mkdir -p "$art"
  # The copy below keeps each seed's path: a directory outside the tree
  # (ZK_FUZZ_SEEDS=../dir) is named absolutely, so that none climbs out.
  local d dirs=()
  for d in "$@"; do dirs+=("$(realpath -m --relative-base=. -- "$d")"); done
  find "${dirs[@]}" -type f 2>/dev/null | sort > "$list"
  local n i=0 k rc chunk=$out/seeds-$t.log
  n=$(wc -l < "$list")
  while ((i < n)); do
    rc=0
    sed -n "$((i + 1)),$((i + 400))p" "$list" | tr '\n' '\0' > "$chunk.in"
    xargs -0 -a "$chunk.in" "$out/$t" -timeout=3 $(memlim "$t") \
      -artifact_prefix="$art/" > "$chunk" 2>&1 || rc=$?
    cat "$chunk" >> "$log"
    # What a statement prints may share the line.
    k=$(grep -aoE 'Executed [^ ]+ in [0-9]+ ms' "$chunk" | wc -l)
    if ((rc == 0)) && ! grep -q 'reached the memory budget' "$chunk"; then
      ((k > 0)) || { echo "fuzz: $t: no seed ran" >> "$log"; return 1; }
      i=$((i + k))
      continue
    fi
    # The seed that ended the process: the one after the last that ran.
    local skip='^(timeout|oom|slow-unit)-' why='ERROR: libFuzzer: (timeout|out-of-memory)|reached the memory budget'
    if memfault "$t"; then skip='^(timeout|slow-unit)-' why='ERROR: libFuzzer: timeout'; fi
    if ls "$art" | grep -qvE "$skip" || ! grep -qE "$why" "$chunk"; then
      echo "fuzz: $t: seed failed: $(sed -n "$((i + k + 1))p" "$list")" >> "$log"
      return 1
    fi
    echo "fuzz: $t: seed set aside (time or memory): $(sed -n "$((i + k + 1))p" "$list")" >> "$log"
    sed -n "$((i + k + 1))p" "$list" >> "$aside"
    rm -f "$art"/*
    i=$((i + k + 1))
  done
  echo "fuzz: $t: every seed ran once ($n seeds)" >> "$log"
  # The fork run starts from the seeds that ran within the limits, and
  # quickly: its first merge runs each again before any fuzzing.  The few
  # that take a tenth of a second or more (one evaluation seed in seventy,
  # over half the seeds' time) have run once above; with them the merge
  # took the whole minute on a machine of two cores.  A seed set aside
  # would spend the full time limit again.
  # One copy for thousands of seeds: a process a seed took minutes on a
  # busy machine.  Each keeps its path below the directory, which the fork
  # run reads recursively, so seeds of two directories never collide.
  rm -rf "$out/seedok-$t"
  mkdir -p "$out/seedok-$t"
  { grep -aoE 'Executed [^ ]+ in [0-9]+ ms' "$log" | awk '$4 < 100 { print $2 }' | grep -vxF -f "$aside" || true; } |
    tr '\n' '\0' | xargs -0 -r cp --parents -t "$out/seedok-$t"
}

# run1 TARGET SECONDS DICT CORPUS...: new entries go to build-fuzz/corpus-TARGET.
# Inputs run in a child process (-fork) whose loss to the time or memory
# limit is counted, not fatal: a statement may rightly never end (a
# converge that does not converge) or ask for more memory than the limit.
# Crashes, sanitizer reports and the targets' own checks end the run.
run1() {
  local t=$1 s=$2 d=$3
  shift 3
  rm -rf $out/art-$t
  mkdir -p $out/corpus-$t $out/art-$t
  if ! seeds1 "$t" "$@"; then
    echo "fuzz: $t: a seed failed; see $out/$t.seeds.log and $out/sart-$t/" > $out/$t.log
    return 1
  fi
  local io=1 skip='^(timeout|oom|slow-unit)-'
  if memfault "$t"; then io=0 skip='^(timeout|slow-unit)-'; fi
  "$out/$t" -fork=1 -ignore_timeouts=1 -ignore_ooms=$io -ignore_crashes=0 -max_total_time="$s" \
    -timeout=10 $(memlim "$t") -max_len=512 -dict="$d" \
    -artifact_prefix=$out/art-$t/ $out/corpus-$t $out/seedok-$t > $out/$t.log 2>&1 || true
  # The exit status of a fork run is its last child's, a counted timeout
  # included: the faults are the inputs it kept for them.
  ! ls $out/art-$t | grep -qvE "$skip"
}

case "${1:-build}" in
  build) build ;;
  run)
    secs=${2:-60}
    build
    # libFuzzer's fork mode keeps its scratch below TMPDIR: build-fuzz's
    # own, not the stage's, where the stage's check would find what it
    # leaves
    export TMPDIR=$PWD/$out/tmp
    rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
    mkdir -p tests/fuzz/corpus/eval tests/fuzz/corpus/parse
    # The VM is built at -O0 here, about 400 KB of stack a call level:
    # the 2,048-level depth limit needs more than 800 MB of main stack.
    ulimit -s 1048576 2>/dev/null || ulimit -s unlimited 2>/dev/null || true
    st=0
    run1 eval_fuzz "$secs" $out/eval.dict tests/fuzz/corpus/eval $out/seed ${ZK_FUZZ_SEEDS:-} &
    pe=$!
    run1 parse_fuzz "$secs" tests/fuzz/parse.dict tests/fuzz/corpus/parse $out/seed &
    pp=$!
    mkdir -p tests/fuzz/corpus/qdes tests/fuzz/corpus/des
    run1 qdes_fuzz "$secs" tests/fuzz/ipc.dict tests/fuzz/corpus/qdes &
    pq=$!
    run1 des_fuzz "$secs" tests/fuzz/ipc.dict tests/fuzz/corpus/des &
    pd=$!
    mkdir -p tests/fuzz/corpus/rcol
    run1 rcol_fuzz "$secs" tests/fuzz/ipc.dict tests/fuzz/corpus/rcol &
    pr=$!
    ts=(eval_fuzz parse_fuzz qdes_fuzz des_fuzz rcol_fuzz)
    if (($(nproc) >= 5)); then
      mkdir -p tests/fuzz/corpus/json
      run1 json_fuzz "$secs" tests/fuzz/json.dict tests/fuzz/corpus/json \
        tests/data/JSONTestSuite/test_parsing &
      pj=$!
      ts+=(json_fuzz)
    fi
    mkdir -p tests/fuzz/corpus/csv
    run1 csv_fuzz "$secs" tests/fuzz/csv.dict tests/fuzz/corpus/csv &
    pc=$!
    ts+=(csv_fuzz)
    wait $pc || st=1
    wait $pe || st=1
    wait $pp || st=1
    wait $pq || st=1
    wait $pd || st=1
    wait $pr || st=1
    if [ -n "${pj:-}" ]; then wait $pj || st=1; fi
    for t in "${ts[@]}"; do
      echo "fuzz: $t: $(grep -E '^#[0-9]+' $out/$t.log | tail -1)"
    done
    if ((st)); then
      echo "fuzz: a target reported a fault; the log and the input are in $out/"
      # The excerpt is cut short: grep's broken pipe must not end the report.
      { grep -hE 'ERROR|eval_fuzz:|parse_fuzz:|ipc_fuzz:|json_fuzz:|rcol_fuzz:|csv_fuzz:|SUMMARY|Test unit written|fuzz: .*seed' $out/*.log || true; } | head -20
      ls $out/art-*/ $out/sart-*/
      exit 1
    fi
    ;;
  *) echo "usage: scripts/fuzz.sh [build | run SECONDS]" >&2; exit 2 ;;
esac
