#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test; then builds again
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit
# tests; then runs every fuzz harness briefly on its committed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's start, with the seconds since the script began.
stage() { echo "== test.sh: $1 (at ${SECONDS} s)"; }
stage "setup"
bash scripts/setup.sh
jobs=$(nproc)

# Compiler cache: a rebuild on the same machine compiles only what changed.
# Paths are taken relative to the checkout, so any clone of it shares the cache.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  # The tests' precompiled header (tests/CMakeLists.txt) is cached too; the
  # sources built on it are cached only with these allowances, as the header
  # is newer than the compile that uses it and records no macros of its own.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi

# Tests that open windows need a display: start a virtual one when there is none.
# Xvfb picks a free display number itself and writes it out once it serves:
# two runs starting at once on one machine never share (and end) one server.
# -noreset: an X server otherwise resets whenever its last client leaves and
# drops the connections made meanwhile, and a test window opened then lands
# on SDL's off-screen driver (each test binary also holds a connection of its
# own against that, tests/support/display_keeper.cpp).
if [ -z "${DISPLAY:-}" ]; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
  for _ in $(seq 1 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  [ -s "$display_file" ] || { echo "test.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(tr -d '[:space:]' < "$display_file")"
fi

# Line tables only: every test executable carries the whole runtime, and full
# debug information in each of them runs a small CI disk out of space. Stack
# traces and sanitizer reports still name files and lines.
# lld links the test binaries in half the time of the default linker; every
# one of them carries the whole runtime, so linking is a third of each build.
link=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
      -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
stage "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${link[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j "$jobs"
# One ctest entry runs a whole test binary (tests/CMakeLists.txt); the test
# main ends any single case that runs past TARNIS_TEST_CASE_TIMEOUT seconds
# and names it, and ctest's own limit bounds a whole binary.
stage "tests"
TARNIS_TEST_CASE_TIMEOUT=600 ctest --test-dir build --output-on-failure -j "$jobs" --timeout 3600
# On CI the tested binaries of the first tree make room for the sanitizer
# build (each carries the whole runtime); ninja relinks them when needed.
if [ -n "${CI:-}" ]; then
  find build/tests build/tools -type f -perm -u+x ! -name '*.sh' ! -name '*.py' -size +1M -delete
fi

stage "sanitizer build"
# The sanitizer tree links the runtime as one shared library: its hundreds of
# instrumented test binaries then link in a fraction of the time and disk.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNIS_SANITIZE=ON -DTARNIS_SHARED_RUNTIME=ON \
  -DTARNIS_BUILD_BENCH=OFF "${link[@]}" -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1"
cmake --build build-asan -j "$jobs"
stage "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TARNIS_TEST_CASE_TIMEOUT=900 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" --timeout 3600

stage "fuzz build"
# Fuzz harnesses, built with clang and libFuzzer: each runs 15 s on its
# corpus (scripts/fuzz.sh runs them long). Only the harness binary is built.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIS_FUZZ=ON \
  -DTARNIS_BUILD_TESTS=OFF -DTARNIS_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
cmake --build build-fuzz -j "$jobs" --target fuzz_harness_links
stage "fuzz runs"
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs"
stage "done"
