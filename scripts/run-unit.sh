#!/usr/bin/env bash
# Runs the unit on this machine under $VEK_ROOT. Usage: run-unit.sh BUILD_DIR
#
# Starts the communication manager, the remote-console log agent, the send
# server, the update daemon, the remote package installer, the weather-station
# poller with the station's stand-in, the GPI trigger with the GPI board's
# stand-in, the display-engine controller with the display-engine stand-in and
# the feed receiver on free loopback ports. The poller writes the station's
# reading into the "loc_sensors_" records. The run follows events from the
# feed to the records and the screen: a tabular observation file and "HO
# <file>" (the "loc_" records), a zone forecast file, a warning bulletin ("BUL
# id"), a satellite image ("SAT <file>") and a flavour definition ("CS_CLEAR",
# "CS_APPEND"), each passed by the send server to the update daemon through
# the communication manager. Then the presentation engine (VroKetra -i 1 -n
# PE) goes on air over its test pattern, and the render instance (VroKetra -R
# -n REND) takes the requests the update daemon left for it: the bulletin's
# crawl goes on air (BUILD_PERM) and the satellite loop into its movie. On
# LOAD and RUN sent through the manager PE plays the new flavour, a page made
# of records that shows the "loc_" records, under the crawl; then the GPI
# board's input 1 rises and the trigger's RUN and LOAD reach PE. PNG snapshots
# and a short clip of its output, the list of events with what each produced
# ("events.txt") and the records they left ("records.txt") go to $VEK_RUN_OUT
# (default: the folder "out" beside $VEK_ROOT). Stops everything again and
# says where the logs are.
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
  echo "dovrik-server $(free_port SOCK_STREAM)/tcp"
} >"$VEK_SERVICES"
echo "Services ($VEK_SERVICES):"
sed 's/^/  /' "$VEK_SERVICES"

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The display engine that vrodov started outlives it; its ready line in
  # the engine log holds its pid.
  for pid in $(sed -n 's/.*msgqid: \([0-9]*\).*/\1/p' "$VEK_ROOT/usr/tmp/dovrik_log" 2>/dev/null); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$build/peers/dispeng/dispeng" ] || continue
    kill "$pid" 2>/dev/null || true
    # Not our child: wait until it is gone (or only a zombie).
    for _ in $(seq 1 100); do
      [ -e "/proc/$pid/exe" ] && readlink "/proc/$pid/exe" >/dev/null 2>&1 || break
      sleep 0.1
    done
  done
  pids=()
}
trap stop_all EXIT
# Takes a program that has ended (and was waited for) off the list.
forget() {
  local keep=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done
  pids=("${keep[@]}")
}

# Waits until file holds at least count lines matching pattern. A starved
# machine makes every program slow: the wait lasts up to seconds of real time
# (default 120), and ends at once when the program of pid (when given), which
# is to write the lines, has ended.
wait_lines() {
  local file="$1" pattern="$2" count="$3" seconds="${4:-120}" pid="${5:-}" found
  local deadline=$((SECONDS + seconds))
  while :; do
    found="$(grep -c -- "$pattern" "$file" 2>/dev/null || true)"
    [ "${found:-0}" -ge "$count" ] && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      echo "run-unit: the program (pid $pid) ended before $count x '$pattern' in $file (${found:-0} found)" >&2
      return 1
    fi
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.1
  done
  echo "run-unit: gave up after $seconds s waiting for $count x '$pattern' in $file (${found:-0} found)" >&2
  return 1
}

# The waits below count lines of these logs: a run starts them afresh.
rm -f "$logs/sendserver.log" "$logs/commgr.log"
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
# The demonstration flavor DEMO (a current-conditions page: a panel with the
# station's city and its latest observation through data references to the
# "loc_1234567_" records, and a clock).
difrec load "$top/engine/VroKetra/demo/current_conditions.rec"
# The warning crawl of the permanent bulletin layer (the page perm001 along
# the bottom of the screen, below the demonstration page's panel).
difrec load "$top/engine/VroKetra/demo/warning_crawl.rec"
# The update daemon runs the image converters from "/zdn/bin" and keeps the
# satellite frames in the clips folder its record names.
for tool in palin pixpack rgbin satpack; do
  ln -sf "$build/tools/imagetools/$tool" "$VEK_ROOT/zdn/bin/$tool"
done
mkdir -p "$VEK_ROOT/zdn/clips/sat" "$VEK_ROOT/zdn/movies" "$VEK_ROOT/movies"
# The unit's backup movie, which a movie layer plays when its own movie does
# not open (a product movie the render instance has not made yet): one
# second of black, "/zdn/product/tesq_none.mv" (the record
# "c_backup_movie_file" may name another).
mkdir -p "$VEK_ROOT/zdn/product"
if [ ! -s "$VEK_ROOT/zdn/product/tesq_none.mv" ]; then
  ffmpeg -v error -f lavfi -i "color=c=black:size=720x480:rate=30000/1001" -frames:v 30 -c:v mjpeg -q:v 2 \
    -f avi "$VEK_ROOT/zdn/product/tesq_none.mv"
fi
difrec put c_satellite_clips_path /zdn/clips/sat
difrec put c_satellite_data_movie /zdn/movies/sat.mv
# The satellite loop the render instance records into that movie, over a
# plain base map and an empty top layer.
difrec load "$top/engine/VroKetra/demo/satellite_loop.rec"
mkdir -p "$VEK_ROOT/zdn/maps"
raw_image() {
  python3 -c 'import sys; w, h = 320, 240
open(sys.argv[1], "wb").write(b"%d %d\n" % (w, h) + bytes(248) + bytes.fromhex(sys.argv[2]) * (w * h))' "$@"
}
raw_image "$VEK_ROOT/zdn/maps/sat_base.rgba" 14285aff
raw_image "$VEK_ROOT/zdn/maps/sat_top.rgba" 00000000
# The county and zone of this unit for the warning bulletins.
difrec put c_mcb_sec_county_count 0
difrec put loc_0000000_county_00_code GAC121
difrec put c_nws_zone GAZ033
# The permanent page's background for bulletins of every product.
difrec put perm_bkg:Default 1
# The crawl moves two pixels a field: its text takes some twenty seconds to
# cross the screen, longer than the run shows it.
difrec put c_warning_crawl_pixel_rate 2
(cd "$VEK_ROOT/zdn/bin" && exec "$build/update/daemon/update" 30 UPDATE) >"$logs/update.out" 2>&1 &
pids+=($!)
wait_lines "$logs/commgr.log" "REGISTER UPDATE" 1

# The hardware daemons that need no hardware: the remote package installer
# (with the installation tools' stand-ins on its PATH).
(cd "$VEK_ROOT/zdn/bin" && PATH="$build/peers/swinst/bin:$PATH" exec "$build/hwd/pkgfetch/pkgfetch" 20 PKG) \
  >"$logs/pkgfetch.out" 2>&1 &
pids+=($!)
wait_lines "$logs/commgr.log" "REGISTER PKG" 1
# The weather-station poller on its serial line "ttym2" ("/dev/ttym2"), where
# the station's stand-in answers on a pseudo-terminal with a fixed reading
# (READING in the stand-in); the first pass writes every "loc_sensors_"
# record.
mkdir -p "$VEK_ROOT/dev"
rm -f "$VEK_ROOT/dev/ttym2"
python3 "$top/tests/wirekit/hwstandins.py" station "$VEK_ROOT/dev/ttym2" >"$logs/station.out" 2>&1 &
pids+=($!)
wait_lines "$logs/station.out" "^weather station at " 1
(cd "$VEK_ROOT/zdn/bin" && exec "$build/hwd/sensors/sensors") >"$logs/sensors.out" 2>&1 &
pids+=($!)
# The GPI trigger on the GPI board's "/dev/gpi", the board's stand-in with its
# inputs at rest; raising input 1 (SIGUSR1 to the stand-in) sends "CALL PE
# RUN; CALL PE LOAD".
rm -f "$VEK_ROOT/dev/gpi"
python3 "$top/tests/wirekit/hwstandins.py" gpi "$VEK_ROOT/dev/gpi" >"$logs/gpiboard.out" 2>&1 &
gpiboard=$!
pids+=("$gpiboard")
wait_lines "$logs/gpiboard.out" "^GPI board at " 1
(cd "$VEK_ROOT/zdn/bin" && exec "$build/hwd/gpiwatch/gpiwatch" 12 GPI) >"$logs/gpiwatch.out" 2>&1 &
pids+=($!)
wait_lines "$logs/commgr.log" "REGISTER GPI" 1

# The display-engine controller, which starts the display engine (its
# stand-in, in the engine's place under VEK_ROOT) and waits for commands.
mkdir -p "$VEK_ROOT/usr/share/Dovrik/bin" "$VEK_ROOT/usr/tmp" "$VEK_ROOT/tmp"
ln -sf "$build/peers/dispeng/dispeng" "$VEK_ROOT/usr/share/Dovrik/bin/dovrik"
(cd "$VEK_ROOT/zdn/bin" && PWD="$VEK_ROOT/zdn/bin" exec "$build/dispctl/vrodov" 7 VRO) >"$logs/vrodov.out" 2>&1 &
pids+=($!)
wait_lines "$logs/commgr.log" "REGISTER VRO" 1
wait_lines "$logs/vrodov.out" "Waiting for a YMR Packet" 1

# The render instance (VroKetra -R -n REND) starts once the real-time engine
# is on air, so that the output shows the crawl coming: the update daemon's
# "CALL REND RENDER ..." requests below are routed to REND by name and the
# manager keeps them for REND until it registers.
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

# Each further command to the update daemon comes over the feed like HO.
# The daemon acknowledges a command before it carries it out, so the run
# waits for what the command does: a request to the render instance in the
# manager's log, or a record.
update_command() {
  local text="$1" pattern="$2" count
  count="$(grep -c -- "$pattern" "$logs/commgr.log" || true)"
  python3 "$kit" feed udp "$feed_port" msg "$here" "$text" 7
  wait_lines "$logs/commgr.log" "$pattern" $((count + 1))
}
# Waits (up to two minutes) until the record key holds value.
wait_record() {
  local deadline=$((SECONDS + 120))
  until [ "$("$build/tools/difrec/difrec" get "$1" 2>/dev/null | sed -n 's/^[^#].*,"\(.*\)"$/\1/p')" = "$2" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "run-unit: gave up after 120 s waiting for the record $1 = $2" >&2
      return 1
    fi
    sleep 0.1
  done
}
events="$VEK_ROOT/events.txt"
: >"$events"
event() { echo "$*" >>"$events"; }
event "tabular observation obs.tab, HO: records loc_1234567_* (records.txt)"

# The zone forecast arrives as a file; the daemon has no command that ingests
# a narrative file, so it stays in /zdn/data.
event "zone forecast forecast.txt: delivered to /zdn/data (no ingest command)"

# A warning bulletin: its raw record, then "BUL id" stores it for the county
# of this unit and asks the render instance for the permanent pages.
expires=$(( $(date +%s) + 3600 ))
difrec put "loc_0000000_bulletin_ATL1_raw" "$expires:FLWATL:FLWUS1:30/2/GAC121/3/VTEC:Fulton:Flood warning until 5:30 PM." 0 "$expires"
update_command "BUL ATL1" "ROUTE UPDATE -> REND \[RENDER PROD PERM\]"
event "warning bulletin ATL1, BUL: records l_bulletin_* (records.txt), RENDER PROD PERM to REND"

# A satellite image: a GIF over the feed, then "SAT <file>" turns it into a
# frame of the satellite clips folder.
convert -size 64x48 gradient:navy-white +dither -colors 16 "$VEK_ROOT/sat.gif"
msgs="$(grep -c " MSG " "$logs/sendserver.log" || true)"
python3 "$kit" feed udp "$feed_port" file "$here" /zdn/data/sat.gif "$VEK_ROOT/sat.gif" A
wait_lines "$logs/sendserver.log" " MSG " $((msgs + 1))
update_command "SAT /zdn/data/sat.gif" "ROUTE UPDATE -> REND \[RENDER PROD SAT\]"
event "satellite image sat.gif, SAT: frame /zdn/clips/sat/sat.gif.vek, RENDER PROD SAT to REND"

# A flavour definition: SHOW gets the page list of the demonstration flavor
# (CS_APPEND after CS_CLEAR).
difrec put c_SHOW_duration 0
update_command "CS_CLEAR SHOW" "DELIVER UPDATE \[CS_CLEAR SHOW\]"
update_command "CS_APPEND SHOW DEMO" "DELIVER UPDATE \[CS_APPEND SHOW DEMO\]"
wait_record c_SHOW_product_00 demo_cc
wait_record c_SHOW_product_num 1
wait_record c_SHOW_duration 4
event "flavour definition SHOW, CS_CLEAR and CS_APPEND: records c_SHOW_* (records.txt)"
# While a bulletin crawl is on air, LOAD FCST plays a flavour's warning
# version ("c_flavor_SHOWW"): SHOW's is SHOW itself, whose page leaves the
# bottom of the screen to the crawl.
difrec put c_flavor_SHOWW SHOW

# The poller's first pass (it starts with five seconds of settling the line).
wait_lines "$logs/sensors.out" "^#loc_sensors_humidity=" 1
event "weather station (stand-in on /dev/ttym2), sensors: records loc_sensors_* (records.txt)"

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
echo "Weather-station poller (console in $logs/sensors.out):"
grep -E "^#loc_sensors_" "$logs/sensors.out" | tr ';' '\n' | grep -v '^$' | sed 's/^/  /'

# The presentation engine on air. It registers with the manager as PE; LOAD
# and RUN of the flavour SHOW made above reach it through the manager as they
# would from any process of the unit. Its raw output becomes PNG snapshots and
# a short clip.
out="${VEK_RUN_OUT:-$(dirname "$VEK_ROOT")/out}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out"/*.png "$out"/*.mp4 "$out/engine.raw"
(cd "$VEK_ROOT" && VEK_VIDEO_OUT="raw:$out/engine.raw" VEK_AUDIO_OUT=null \
   exec "$build/engine/VroKetra/VroKetra" -i 1 -n PE -b 8) >"$logs/engine.out" 2>"$logs/engine.err" &
engine=$!
pids+=("$engine")
# Waits while the engine runs until file (default its console) holds count
# lines matching pattern: its start and its runs take long on a starved
# machine (ten minutes at most). What it said last goes with a failure.
wait_engine() {
  local pattern="$1" count="$2" file="${3:-$logs/engine.out}"
  wait_lines "$file" "$pattern" "$count" 600 "$engine" && return 0
  echo "run-unit: the engine's last words (console, standard error):" >&2
  tail -n 20 "$logs/engine.out" "$logs/engine.err" >&2
  return 1
}
# Waits until the engine's output shows the crawl ("crawl") or a frame without
# the page after the page ("after").
wait_on_air() {
  python3 "$top/scripts/onair.py" --wait "$1" "$out/engine.raw" 468-505 "$engine"
}
wait_engine "REGISTER PE" 1 "$logs/commgr.log"
wait_engine "In sync: input frame" 1

# The render instance. On registering it gets the requests kept for it:
# RENDER GROUP HO, RENDER PROD PERM (the bulletin's crawl: it writes the
# records of the bulletin flavour PERM and asks PE for BUILD_PERM) and
# RENDER PROD SAT (the satellite loop's movie).
(cd "$VEK_ROOT" && VEK_VIDEO_OUT=null VEK_AUDIO_OUT=null \
   exec "$build/engine/VroKetra/VroKetra" -R -n REND) >"$logs/render.out" 2>"$logs/render.err" &
render=$!
pids+=("$render")
wait_lines "$logs/commgr.log" "REGISTER REND" 1 600 "$render"
wait_lines "$logs/commgr.log" "ROUTE REND -> PE \[BUILD_PERM\]" 1 600 "$render"
wait_engine "_MainEventList->UnLockPList" 1
event "render instance REND, RENDER PROD PERM: records c_PERM_* (records.txt), BUILD_PERM to PE: crawl.png"
# The crawl on air alone, then the flavour under it.
wait_on_air crawl
ymr_port="$(sed -n 's|^vek_client_ymr \([0-9]*\)/tcp$|\1|p' "$VEK_SERVICES")"
python3 "$kit" send "$ymr_port" RUNUNIT "CALL PE LOAD FCST SHOW" "CALL PE RUN FCST SHOW"
wait_engine "PE|->Run completed" 1
# The GPI trigger once the page has run: the manager routes its RUN and LOAD
# to PE, which has no flavour for them (a RUN again after the run, a LOAD
# without a name) and leaves its output as it is.
acks="$(grep -c "ACK PE " "$logs/commgr.log" || true)"
kill -USR1 "$gpiboard"
wait_lines "$logs/commgr.log" "ROUTE GPI -> PE \[LOAD\]" 1
wait_engine "Ignoring LOAD with no args" 1
wait_engine "ACK PE " $((acks + 2)) "$logs/commgr.log"
event "GPI input 1 (stand-in board on /dev/gpi), gpiwatch: RUN and LOAD routed to PE, which has no flavour for them"
# The output after the page, then the engine's end.
wait_on_air after
kill -INT "$engine"
wait "$engine" || true
forget "$engine"
# The render instance has done RENDER GROUP HO, PROD PERM and PROD SAT
# (the satellite loop's movie).
wait_lines "$logs/render.out" "PE|->Flavor Loaded" 3 600 "$render"
if [ ! -s "$VEK_ROOT/zdn/movies/sat.mv" ]; then
  echo "run-unit: the render instance made no satellite movie (console in $logs/render.out)" >&2
  exit 1
fi
event "render instance REND, RENDER PROD SAT: the satellite loop's movie /zdn/movies/sat.mv"
kill -INT "$render"
wait "$render" || true
forget "$render"
# The engine's run semaphore outlives it.
key="$(sed -n 's/.*run semaphore key \(-*[0-9]*\).*/\1/p' "$logs/engine.out" | head -n 1)"
[ -n "$key" ] && ipcrm -S "$key" 2>/dev/null || true

echo "The presentation engine (console in $logs/engine.out):"
grep -E "ROUTE RUNUNIT -> PE|ACK PE" "$logs/commgr.log" | sed 's/^/  manager: /'
grep -E "Found record c_flavor_SHOW|LoadCommand complete|Run completed|PERM activated" "$logs/engine.out" |
  sed 's/^/  engine: /'
echo "The GPI trigger (console in $logs/gpiwatch.out):"
grep -E "REGISTER GPI|ROUTE GPI" "$logs/commgr.log" | sed 's/^/  manager: /'
grep -E "GPI sent" "$logs/gpiwatch.out" | sed 's/^/  gpiwatch: /'
grep -E "Ignoring (RUN|LOAD)|k_RUN dupe" "$logs/engine.out" | sed 's/^/  engine: /'
echo "The render instance (console in $logs/render.out):"
grep -E "ROUTE [A-Z]* -> REND|ROUTE REND" "$logs/commgr.log" | sed 's/^/  manager: /'
grep -E "Received command|Bulletins changed|BUILD_PERM|FAILED|rename" "$logs/render.out" | sed 's/^/  render: /'
echo "What went on air (from $out/engine.raw):"
# The crawl's band: lines 468-505 of the picture (the layers of "perm001").
python3 "$top/scripts/onair.py" "$out/engine.raw" "$out" 468-505 | tee "$out/onair.txt" | sed 's/^/  /'
rm -f "$out/engine.raw"

# What each event left: the records, the satellite frame and the pictures.
for pattern in 'loc_1234567_*' 'loc_sensors_*' 'l_bulletin_*' 'c_SHOW_*' 'c_PERM_*' 'l_PERM_*' 'l_perm0*'; do
  difrec dump "$pattern"
done >"$out/records.txt"
event "LOAD and RUN of SHOW on PE under the crawl: before.png, on-air-1.png, on-air-2.png, after.png, on-air.mp4" \
  "(onair.txt)"
cp "$events" "$out/events.txt"
echo "Events and what they produced ($out/events.txt):"
sed 's/^/  /' "$events"
echo "Satellite frames:"
ls "$VEK_ROOT/zdn/clips/sat" | sed 's/^/  /'
echo "Satellite movie (/zdn/movies/sat.mv), its frames:"
ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames \
  -of csv=p=0 "$VEK_ROOT/zdn/movies/sat.mv" | sed 's/^/  /'

stop_all
trap - EXIT
echo "Stopped. Logs: $logs (commgr.log, sendserver.log, update.out, engine.out, render.out, vrodov.out," \
  "pkgfetch.out, sensors.out, station.out, gpiwatch.out, gpiboard.out, deframer.out, AsRcvd.log);" \
  "the display engine's in $VEK_ROOT/usr/tmp."
