#!/bin/sh
# Finding one key of a keyed table as it grows, beside a Python dict's
# update of the same number of keys, back to back so that their ratios
# come from one run.  $1: the Release build directory (default build-rel).
B=${1:-build-rel}
D=$(dirname "$0")
echo "nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$B/zelko" "$D/keyfind.k"
/usr/bin/python3 "$D/keyfind_py.py"
echo "load after $(cut -d' ' -f1-3 /proc/loadavg)"
