#!/usr/bin/env bash
# Installs what is missing, builds what the example and the Python module
# need (libzelko.so, the example host build/zelko and build/py/zelko/) and
# runs the example.  No test or benchmark target: scripts/test.sh builds
# those, configured with the same flags, so it reuses these objects.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
targets=(zelko_host)
# The module's target exists when Python's development files were found.
if ninja -C build -t query _zelko >/dev/null 2>&1; then targets+=(_zelko); fi
ninja -C build "${targets[@]}"
build/zelko examples/hello.zk
