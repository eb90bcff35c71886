#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, then builds
# and runs them again under the sanitizers (VEK_SANITIZE=0 leaves that out).
# The sanitized build runs beside the normal tests, at a lower priority: the
# end-to-end tests spend much of their time waiting on the programs' clocks,
# and the build takes the processor time they leave.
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

builder=""
# A test command that ends early takes the sanitized build with it.
trap '[ -z "$builder" ] || kill -- "-$builder" 2>/dev/null || true' EXIT
if [ "$sanitize" != 0 ]; then
  mkdir -p "$build"
  log="$build/sanitized-build.log"
  set -m  # the build in its own process group, so the trap ends all of it
  BUILD_DIR="$sanitized" nice -n 10 "$top/scripts/build.sh" -DVEK_SANITIZE=ON >"$log" 2>&1 &
  builder=$!
  set +m
fi
if [ "$normal" = passed ] && ! (cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600); then
  normal="failed: its tests failed"
fi
# Nothing left to keep its priority low for: on a machine busy with other
# work, a build left at the lowest priority would crawl. (Raising it again
# needs the right to; without it the build goes on as it was.)
[ -z "$builder" ] || renice -n 0 -g "$builder" >/dev/null 2>&1 || true

if [ "$sanitize" = 0 ]; then
  half="left out (VEK_SANITIZE=0)"
elif ! wait "$builder"; then
  builder=""
  echo "test: the sanitized build failed:" >&2
  cat "$log" >&2
  half="failed: the build failed"
else
  builder=""
  half="passed"
  SANITIZE_BUILD_DIR="$sanitized" "$top/scripts/test-sanitized.sh" || half="failed: its tests failed"
fi

echo "test: normal half: $normal"
echo "test: sanitized half: $half"
case "$normal/$half" in
  passed/passed | "passed/left out"*) exit 0 ;;
  *) exit 1 ;;
esac
