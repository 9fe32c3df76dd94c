#!/usr/bin/env bash
# Long fuzzing runs: scripts/fuzz.sh [SECONDS] [NAME...]
# Runs each named harness (default: all) for SECONDS (default 3600) with
# -jobs up to the core count, on a copy of its committed corpus in
# build-fuzz/long/<name>/corpus. Crashes land in build-fuzz/long/crashes.
# The committed corpus is never rewritten: merging new inputs back is a
# deliberate step, e.g.
#   build-fuzz/tests/fuzz/fuzz_NAME -merge=1 tests/fuzz/corpus/NAME build-fuzz/long/NAME/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
[ $# -gt 0 ] && shift
bash scripts/setup.sh
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIS_FUZZ=ON \
  -DTARNIS_BUILD_TESTS=OFF -DTARNIS_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build build-fuzz --target fuzz_harness_links

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in tests/fuzz/corpus/*/; do
    n=$(basename "$d")
    [ "$n" = canary ] || names+=("$n")
  done
fi
jobs=$(nproc)
crashes=build-fuzz/long/crashes
mkdir -p "$crashes"
for name in "${names[@]}"; do
  work=build-fuzz/long/$name
  mkdir -p "$work/corpus"
  cp -r "tests/fuzz/corpus/$name/." "$work/corpus/"
  length=()
  grep -qx "$name" tests/fuzz/long_inputs.txt && length=(-max_len=65536 -len_control=0)
  echo "fuzz: $name for ${seconds}s with $jobs jobs"
  # -jobs writes one fuzz-N.log per job into the current folder.
  (cd "$work" && "$OLDPWD/build-fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2560 -close_fd_mask=3 -jobs="$jobs" -workers="$jobs" \
     -artifact_prefix="$OLDPWD/$crashes/$name-" "${length[@]}" corpus) || echo "fuzz: $name found a fault; see $crashes"
done
ls -l "$crashes"
