#!/usr/bin/env bash
# Runs the unit on this machine under $VEK_ROOT. Usage: run-unit.sh BUILD_DIR
#
# Starts the communication manager, the remote-console log agent, the send
# server, the update daemon and the feed receiver on free loopback ports,
# feeds the receiver a few sample messages and file transfers through the wire
# kit's feed encoder, and follows one event from the feed to the records: a
# tabular file sent over the feed, then the message "HO <file>", which the
# send server passes to the update daemon through the communication manager;
# the daemon ingests the file into "loc_" records and asks the render service
# to render again. Then the presentation engine (VroKetra -i 1 -n PE) plays
# the demonstration flavor, a page made of records that shows those "loc_"
# records, over its test pattern on LOAD and RUN sent through the manager;
# PNG snapshots and a short clip of its output go to $VEK_RUN_OUT (default:
# the folder "out" beside $VEK_ROOT). Shows what arrived and stops everything
# again.
set -euo pipefail
build="$(cd "$1" && pwd)"
top="$(cd "$(dirname "$0")/.." && pwd)"
: "${VEK_ROOT:?VEK_ROOT must be set}"
mkdir -p "$VEK_ROOT/zdn/dif" "$VEK_ROOT/zdn/log" "$VEK_ROOT/zdn/bin" "$VEK_ROOT/zdn/data"
VEK_ROOT="$(cd "$VEK_ROOT" && pwd)"
export VEK_ROOT
echo "Unit root: $VEK_ROOT"
logs="$VEK_ROOT/zdn/log"
kit="$top/tests/wirekit/vekwire.py"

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

free_port() {
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, getattr(socket, sys.argv[1])); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' "$1"
}
export VEK_SERVICES="$VEK_ROOT/services"
feed_port="$(free_port SOCK_DGRAM)"
{
  echo "vek_client_ymr $(free_port SOCK_STREAM)/tcp"
  echo "vekc $(free_port SOCK_STREAM)/tcp"
  echo "vek_send_server $(free_port SOCK_STREAM)/tcp"
  echo "vek_feed_udp $feed_port/udp"
} >"$VEK_SERVICES"
echo "Services ($VEK_SERVICES):"
sed 's/^/  /' "$VEK_SERVICES"

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

# Waits (at most seconds, default 20) until file holds at least count lines
# matching pattern.
wait_lines() {
  local file="$1" pattern="$2" count="$3" seconds="${4:-20}" found
  for _ in $(seq 1 $((seconds * 10))); do
    found="$(grep -c -- "$pattern" "$file" 2>/dev/null || true)"
    [ "${found:-0}" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "run-unit: gave up waiting for $count x '$pattern' in $file" >&2
  return 1
}

rm -f "$logs/sendserver.log"
"$build/peers/commgr/commgr" vek_client_ymr "$logs/commgr.log" </dev/null >"$logs/commgr.out" 2>&1 &
pids+=($!)
"$build/peers/logagent/logagent" -p vekc -l "$logs/logagent.log" </dev/null >"$logs/logagent.out" 2>&1 &
pids+=($!)
# The send server hands every feed message on as "CALL UPDATE <text>".
"$build/peers/sendserver/sendserver" -l "$logs/sendserver.log" -c UPDATE </dev/null >"$logs/sendserver.out" 2>&1 &
pids+=($!)
wait_lines "$logs/sendserver.out" "^LISTEN" 1

# This unit's zone, as the addresses of the sample messages name it, and the
# station of the sample observation (an interest-list record: type -1).
difrec() { "$build/tools/difrec/difrec" "$@" 2>>"$logs/difrec.err" || { cat "$logs/difrec.err" >&2; exit 1; }; }
difrec put loc_0000000_zone GAZ033
difrec put loc_1234567_location_id KATL -1
(cd "$VEK_ROOT/zdn/bin" && exec "$build/update/daemon/update" 30 UPDATE) >"$logs/update.out" 2>&1 &
pids+=($!)
wait_lines "$logs/commgr.log" "REGISTER UPDATE" 1
(cd "$VEK_ROOT/zdn/bin" && exec "$build/feed/deframer" -p udp -l) >"$logs/deframer.out" 2>"$logs/deframer.err" &
pids+=($!)
wait_lines "$logs/sendserver.log" "REGISTER DEFRAMER" 1

here="SELECT ALL WHERE loc_0000000_zone = GAZ033"
echo "Feeding the deframer (UDP port $feed_port):"
python3 "$kit" feed udp "$feed_port" msg "SELECT ALL WHERE loc_0000000_zone = NYZ072" "not for this unit"
python3 "$kit" feed udp "$feed_port" msg "$here" "BULLETIN WARNING" -3
sample="$VEK_ROOT/forecast.txt"
for day in Monday Tuesday Wednesday Thursday Friday Saturday Sunday; do
  echo "$day: partly cloudy, high 21, low 12, wind west 10 to 20 km/h."
done >"$sample"
python3 "$kit" feed udp "$feed_port" file "$here" /zdn/data/forecast.txt "$sample" A
wait_lines "$logs/sendserver.log" " MSG " 2

# One observation of KATL as a tabular file, then the command that ingests it.
python3 "$top/update/daemon/tests/tabfile.py" ho "$VEK_ROOT/obs.tab" KATL 071
python3 "$kit" feed udp "$feed_port" file "$here" /zdn/data/obs.tab "$VEK_ROOT/obs.tab" A
wait_lines "$logs/sendserver.log" " MSG " 3
python3 "$kit" feed udp "$feed_port" msg "$here" "HO /zdn/data/obs.tab" 7
wait_lines "$logs/commgr.log" "ROUTE UPDATE -> REND \[RENDER GROUP HO\]" 1

echo "The send server received:"
grep -E "REGISTER| MSG " "$logs/sendserver.log" | sed 's/^/  /'
echo "Files delivered to /zdn/data:"
ls -l "$VEK_ROOT/zdn/data" | sed 's/^/  /'
cmp -s "$sample" "$VEK_ROOT/zdn/data/forecast.txt" && echo "  forecast.txt arrived intact"
echo "As-received log:"
sed 's/^/  /' "$logs/AsRcvd.log"
echo "The event from the feed to the records:"
grep -E "PASS UPDATE \[HO" "$logs/sendserver.log" | sed 's/^/  send server: /'
grep -E "UPDATE.*(HO /zdn|RENDER GROUP HO)" "$logs/commgr.log" | sed 's/^/  manager: /'
difrec dump 'loc_1234567_*' | sed 's/^/  record: /'
echo "Update daemon (console in $logs/update.out):"
grep -E "^(Calling tabular|VEKUpdate::Run)" "$logs/update.out" | sed 's/^/  /'

# The presentation engine on air. The demonstration flavor DEMO (a
# current-conditions page: a panel with the station's city and its latest
# observation through data references to the "loc_1234567_" records above,
# and a clock) goes into the record file with difrec; the engine registers
# with the manager as PE; LOAD and RUN reach it through the manager as they
# would from any process of the unit. Its raw output becomes PNG snapshots
# and a short clip.
out="${VEK_RUN_OUT:-$(dirname "$VEK_ROOT")/out}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out"/*.png "$out"/*.mp4 "$out/engine.raw"
difrec load "$top/engine/VroKetra/demo/current_conditions.rec"
(cd "$VEK_ROOT" && VEK_VIDEO_OUT="raw:$out/engine.raw" VEK_AUDIO_OUT=null \
   exec "$build/engine/VroKetra/VroKetra" -i 1 -n PE -b 8) >"$logs/engine.out" 2>"$logs/engine.err" &
engine=$!
pids+=("$engine")
# The engine's start and its run take longer on a slow machine.
wait_lines "$logs/commgr.log" "REGISTER PE" 1 120
wait_lines "$logs/engine.out" "In sync: input frame" 1 120
ymr_port="$(sed -n 's|^vek_client_ymr \([0-9]*\)/tcp$|\1|p' "$VEK_SERVICES")"
python3 "$kit" send "$ymr_port" RUNUNIT "CALL PE LOAD FCST DEMO" "CALL PE RUN FCST DEMO"
wait_lines "$logs/engine.out" "PE|->Run completed" 1 120
sleep 1
kill -INT "$engine"
wait "$engine" || true
unset 'pids[${#pids[@]}-1]'
# The engine's run semaphore outlives it.
key="$(sed -n 's/.*run semaphore key \(-*[0-9]*\).*/\1/p' "$logs/engine.out" | head -n 1)"
[ -n "$key" ] && ipcrm -S "$key" 2>/dev/null || true

echo "The presentation engine (console in $logs/engine.out):"
grep -E "ROUTE RUNUNIT -> PE|ACK PE" "$logs/commgr.log" | sed 's/^/  manager: /'
grep -E "Found record c_flavor_DEMO|LoadCommand complete|Run completed" "$logs/engine.out" | sed 's/^/  engine: /'
echo "What went on air (from $out/engine.raw):"
python3 "$top/scripts/onair.py" "$out/engine.raw" "$out" | sed 's/^/  /'
rm -f "$out/engine.raw"
