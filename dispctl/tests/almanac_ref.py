"""Reference rise and set times from PyEphem and zoneinfo for the
controller's almanac tests.

almanac_ref.py LATITUDE LONGITUDE ZONE YEAR MONTH DAY

For the local day given and the day after (0 and 1) it prints one line per
event kind, "KIND DAY HH:MM" in the zone's local time (rounded to the
minute), or "KIND DAY none" when the event does not happen that day.
Sun: centre at -0:50 without refraction; moon: PyEphem's standard horizon."""
import sys
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

import ephem

lat, lon, zone = sys.argv[1], sys.argv[2], ZoneInfo(sys.argv[3])
year, month, day = (int(x) for x in sys.argv[4:7])


def observer(refraction):
    obs = ephem.Observer()
    obs.lat, obs.lon, obs.elevation = lat, lon, 0
    if not refraction:
        obs.pressure = 0
        obs.horizon = "-0:50"
    return obs


for offset in (0, 1):
    start = datetime(year, month, day, tzinfo=zone) + timedelta(days=offset)
    start = start.replace(tzinfo=None).replace(tzinfo=zone)
    end = start + timedelta(days=1)
    for kind, body, refraction, center in (("sun", ephem.Sun(), False, True), ("moon", ephem.Moon(), True, False)):
        obs = observer(refraction)
        obs.date = ephem.Date(start.astimezone(ZoneInfo("UTC")).replace(tzinfo=None))
        for event, search in (("rise", obs.next_rising), ("set", obs.next_setting)):
            try:
                when = ephem.Date(search(body, use_center=center)).datetime()
                local = when.replace(tzinfo=ZoneInfo("UTC")).astimezone(zone) + timedelta(seconds=30)
                text = local.strftime("%H:%M") if local - timedelta(seconds=30) < end else "none"
            except (ephem.AlwaysUpError, ephem.NeverUpError):
                text = "none"
            print("%s%s %d %s" % (kind, event, offset, text))
