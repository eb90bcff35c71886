#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the unit under a local
# VEK_ROOT (default: ./run/root), so nothing is written outside the checkout.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build="${BUILD_DIR:-$top/build}"
export VEK_ROOT="${VEK_ROOT:-$top/run/root}"
exec "$top/scripts/run-unit.sh" "$build"
