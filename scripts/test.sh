#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, then builds
# and runs them again under the sanitizers (VEK_SANITIZE=0 leaves that out).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
# Debian's own python3 first: it sees the modules installed from
# packages.txt, and it starts fast (an interpreter manager's shim does not).
export PATH="/usr/bin:$PATH"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build="${BUILD_DIR:-$top/build}"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
if [ "${VEK_SANITIZE:-1}" != 0 ]; then
  "$top/scripts/test-sanitized.sh"
fi
