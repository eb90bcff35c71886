#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, then runs
# them again under the sanitizers (VEK_SANITIZE=0 leaves that out).
# Both trees are built before any test runs: the tests then have the
# processors to themselves, where a build beside them took up to most of a
# core from the real-time programs they check.
# Both halves run whatever the other's result: each says its result at the
# end, and the command fails when either failed.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
# Debian's own python3 first: it sees the modules installed from
# packages.txt, and it starts fast (an interpreter manager's shim does not).
export PATH="/usr/bin:$PATH"
"$top/scripts/install-deps.sh"
build="${BUILD_DIR:-$top/build}"
sanitized="${SANITIZE_BUILD_DIR:-$top/build-asan}"
sanitize="${VEK_SANITIZE:-1}"

normal="passed"
if ! "$top/scripts/build.sh"; then
  normal="failed: the build failed"
fi

if [ "$sanitize" = 0 ]; then
  half="left out (VEK_SANITIZE=0)"
elif ! BUILD_DIR="$sanitized" "$top/scripts/build.sh" -DVEK_SANITIZE=ON; then
  echo "test: the sanitized build failed" >&2
  half="failed: the build failed"
else
  half="passed"
fi

if [ "$normal" = passed ] && ! (cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600); then
  normal="failed: its tests failed"
fi
# The sanitized tree is built: the script's own build finds nothing to do.
if [ "$half" = passed ]; then
  SANITIZE_BUILD_DIR="$sanitized" "$top/scripts/test-sanitized.sh" || half="failed: its tests failed"
fi

echo "test: normal half: $normal"
echo "test: sanitized half: $half"
case "$normal/$half" in
  passed/passed | "passed/left out"*) exit 0 ;;
  *) exit 1 ;;
esac
