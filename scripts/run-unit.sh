#!/usr/bin/env bash
# Runs the unit on this machine under $VEK_ROOT. Usage: run-unit.sh BUILD_DIR
set -euo pipefail
build="$1"
: "${VEK_ROOT:?VEK_ROOT must be set}"
mkdir -p "$VEK_ROOT/zdn/dif" "$VEK_ROOT/zdn/log" "$VEK_ROOT/zdn/bin"
echo "Unit root: $VEK_ROOT"

# The record database every program shares, and how fast it is reached.
"$build/bench/record_bench" --benchmark_min_time=0.05
