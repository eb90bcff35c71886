"""Clock times of raw tide times by zoneinfo, for the tide tests.

tide_reference.py ZONE,YYYYMMDDhhmm...

A raw time is the zone's standard time also in summer. Prints one line a
raw time: the local clock time "HH:MM" and the weekday (0 = Sunday).
"""
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

for arg in sys.argv[1:]:
    zone, raw = arg.split(",")
    info = ZoneInfo(zone)
    naive = datetime.strptime(raw, "%Y%m%d%H%M")
    aware = naive.replace(tzinfo=info)
    standard = aware.utcoffset() - aware.dst()
    instant = (naive - standard).replace(tzinfo=timezone.utc)
    local = instant.astimezone(info)
    print(local.strftime("%H:%M"), local.strftime("%w"))
