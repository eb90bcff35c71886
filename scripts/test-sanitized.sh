#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# ${SANITIZE_BUILD_DIR:-build-asan} and runs every test on that build. A fault
# ends the faulting program at once with status 86 (UndefinedBehaviorSanitizer
# reports on standard error, AddressSanitizer into report files); a report
# file of any program, also of one whose test did not notice it ended, fails
# the run. Leaks are not reported: the GL
# driver keeps its own allocations to the end.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$top/build-asan}"
BUILD_DIR="$build" "$top/scripts/build.sh" -DVEK_SANITIZE=ON

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=0:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1"
# Tests that measure a program's memory adapt to the sanitizers' own use.
export VEK_SANITIZED=1

status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900) || status=$?
# AddressSanitizer's note that it follows the switch to the page scripts'
# own stack only in part (the switch is announced to it) is no report;
# anything else in a report file is.
switch_note='^==[0-9]+==WARNING: ASan doesn.t fully support makecontext/swapcontext functions and may produce false positives in some cases!$'
if compgen -G "$reports/asan.*" >/dev/null && grep -hvE "$switch_note" "$reports"/asan.* | grep -q .; then
  echo "test-sanitized: AddressSanitizer reports:" >&2
  grep -hvE "$switch_note" "$reports"/asan.* >&2
  status=1
fi
exit "$status"
