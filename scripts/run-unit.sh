#!/usr/bin/env bash
# Runs the unit on this machine under $VEK_ROOT. Usage: run-unit.sh BUILD_DIR
set -euo pipefail
build="$1"
: "${VEK_ROOT:?VEK_ROOT must be set}"
mkdir -p "$VEK_ROOT/zdn/dif" "$VEK_ROOT/zdn/log" "$VEK_ROOT/zdn/bin"
echo "Unit root: $VEK_ROOT"

# The unit's outline fonts (".of" outlines and ".mf" meshes), made from the
# DejaVu faces when they are not there yet.
mkdir -p "$VEK_ROOT/zdn/fonts"
dejavu=/usr/share/fonts/truetype/dejavu
for font in AkzidenzGroteskBE-BoldCn:DejaVuSans-Bold AkzidenzGroteskBE-Cn:DejaVuSans \
            HelveticaNeue-MediumCond:DejaVuSans; do
  name="${font%%:*}"
  if [ ! -f "$VEK_ROOT/zdn/fonts/$name.of" ] || [ ! -f "$VEK_ROOT/zdn/fonts/$name.mf" ]; then
    "$build/tools/fontmake/fontmake" "$dejavu/${font#*:}.ttf" "$VEK_ROOT/zdn/fonts/$name"
  fi
done

# The record database every program shares, and how fast it is reached.
"$build/bench/record_bench" --benchmark_min_time=0.05
