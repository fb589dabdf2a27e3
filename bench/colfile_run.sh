#!/bin/sh
# Runs the column file benchmark and numpy's load and save back to back,
# so that their ratios come from one run.  $1: the Release build
# directory (default build-rel).
B=${1:-build-rel}
D=$(dirname "$0")
echo "nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$B/bench_colfile_bench" --benchmark_min_time=0.5
/usr/bin/python3 "$D/colfile_numpy.py" "${ZK_BENCH_DIR_COL:-/tmp}" || echo "numpy: not available"
echo "load after $(cut -d' ' -f1-3 /proc/loadavg)"
