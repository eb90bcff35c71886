#!/usr/bin/env bash
# Configures and builds the whole tree into ${BUILD_DIR:-build}; arguments are
# passed on to the configuration (e.g. -DVEK_SANITIZE=ON).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
# Ninja starts each step itself, where make runs a cmake process or two
# around every compile: a tenth of the build's processor time. A tree
# configured before keeps its generator.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
