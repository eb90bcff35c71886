#!/usr/bin/env bash
# Configures and builds the whole tree into ${BUILD_DIR:-build}; arguments are
# passed on to the configuration (e.g. -DVEK_SANITIZE=ON).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
