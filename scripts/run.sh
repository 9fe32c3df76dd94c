#!/usr/bin/env bash
# Sets up a fresh machine, builds the program, and starts it with any
# arguments given here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target psx-runtime
exec build/Moonvale_Tales_Recompiled "$@"
