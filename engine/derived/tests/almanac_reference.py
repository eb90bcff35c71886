"""Reference almanac from PyEphem and zoneinfo, for the almanac tests.

almanac_reference.py riseset INSTANT... SITE...
almanac_reference.py phases INSTANT... SITE...

INSTANT is inst=NAME,EPOCH,WINDOW_START,WINDOW_END (seconds since 1970),
SITE is site=NAME,LATITUDE,LONGITUDE,ZONE (degrees, east and north positive).

riseset prints, per instant and site:
  EV inst site kind epoch localday minute   every sun and moon rise and set
      near the window (kind sunrise, sunset, moonrise, moonset; localday
      counted from the site's date at the instant; minute of the local day
      with its fraction)
  ALT inst site degrees                    the sun's centre without refraction
  NEXT inst site epoch offset              the first sun event after the
      instant and the zone's UTC offset (seconds) at it
Sun: centre at -0:50 without refraction. Moon: PyEphem's standard (upper
limb at the horizon with refraction, topocentric).

phases prints PH inst site n kind year month day hour minute second for the
next four principal phases after each instant, in each site's local time.

dates prints REF inst site hours_west weekday month for each instant in each
site's zone: the zone's offset west of UTC in hours at the instant, the
weekday (0 = Sunday) and the month (1 to 12) of the local date.
"""
import sys
from datetime import datetime
from zoneinfo import ZoneInfo

import ephem

UNIX_EPOCH_IN_EPHEM = 25567.5  # ephem dates count days from 1899-12-31 12:00 UT
MINUTE = 1.0 / 1440.0


def to_ephem(epoch):
    return ephem.Date(epoch / 86400.0 + UNIX_EPOCH_IN_EPHEM)


def to_epoch(date):
    return (float(date) - UNIX_EPOCH_IN_EPHEM) * 86400.0


def observer(site, refraction):
    obs = ephem.Observer()
    obs.lat = str(site["lat"])
    obs.lon = str(site["lon"])
    obs.elevation = 0
    if not refraction:
        obs.pressure = 0
        obs.horizon = "-0:50"
    return obs


def events(obs, body, start, end, use_center):
    found = []
    for kind, search in (("rise", obs.next_rising), ("set", obs.next_setting)):
        t = to_ephem(start)
        while float(t) < float(to_ephem(end)):
            try:
                event = search(body, start=t, use_center=use_center)
            except ephem.CircumpolarError:
                t = ephem.Date(t + 60 * MINUTE)
                continue
            if to_epoch(event) >= end:
                break
            found.append((kind, to_epoch(event)))
            t = ephem.Date(event + MINUTE)
    return found


def local(epoch, zone):
    return datetime.fromtimestamp(epoch, ZoneInfo(zone))


def riseset(instants, sites):
    for inst in instants:
        now = inst["epoch"]
        # Two days before the window and one after it hold every event the
        # almanac may compute.
        start = inst["start"] - 2 * 86400
        end = inst["end"] + 86400
        for site in sites:
            today = local(now, site["zone"]).date()
            sun_obs = observer(site, refraction=False)
            moon_obs = observer(site, refraction=True)
            sun_events = events(sun_obs, ephem.Sun(), start, end, use_center=True)
            moon_events = events(moon_obs, ephem.Moon(), start, end, use_center=False)
            for prefix, found in (("sun", sun_events), ("moon", moon_events)):
                for kind, epoch in found:
                    when = local(epoch, site["zone"])
                    minute = when.hour * 60 + when.minute + when.second / 60.0
                    print("EV %s %s %s%s %.0f %d %.3f" % (inst["name"], site["name"], prefix, kind, epoch,
                                                          (when.date() - today).days, minute))
            sun_obs.date = to_ephem(now)
            sun = ephem.Sun(sun_obs)
            print("ALT %s %s %.4f" % (inst["name"], site["name"], float(sun.alt) * 180.0 / ephem.pi))
            after = sorted(epoch for _, epoch in sun_events if epoch > now)
            if after:
                offset = local(after[0], site["zone"]).utcoffset().total_seconds()
                print("NEXT %s %s %.0f %d" % (inst["name"], site["name"], after[0], offset))


def phases(instants, sites):
    searches = (("NEW", ephem.next_new_moon), ("FIRSTQ", ephem.next_first_quarter_moon),
                ("FULL", ephem.next_full_moon), ("LASTQ", ephem.next_last_quarter_moon))
    for inst in instants:
        t = to_ephem(inst["epoch"])
        coming = []
        for _ in range(4):
            kind, when = min(((kind, search(t)) for kind, search in searches), key=lambda pair: float(pair[1]))
            coming.append((kind, to_epoch(when)))
            t = ephem.Date(when + MINUTE)
        for site in sites:
            for n, (kind, epoch) in enumerate(coming, start=1):
                w = local(epoch, site["zone"])
                print("PH %s %s %d %s %d %d %d %d %d %d" % (inst["name"], site["name"], n, kind, w.year, w.month,
                                                           w.day, w.hour, w.minute, w.second))


def dates(instants, sites):
    for inst in instants:
        for site in sites:
            when = datetime.fromtimestamp(inst["epoch"], ZoneInfo(site["zone"]))
            print("REF %s %s %.4f %s %d" % (inst["name"], site["name"], -when.utcoffset().total_seconds() / 3600.0,
                                            when.strftime("%w"), when.month))


def main():
    instants = []
    sites = []
    for arg in sys.argv[2:]:
        key, _, value = arg.partition("=")
        fields = value.split(",")
        if key == "inst":
            instants.append({"name": fields[0], "epoch": float(fields[1]), "start": float(fields[2]),
                             "end": float(fields[3])})
        elif key == "site":
            sites.append({"name": fields[0], "lat": float(fields[1]), "lon": float(fields[2]), "zone": fields[3]})
    {"riseset": riseset, "phases": phases, "dates": dates}[sys.argv[1]](instants, sites)


main()
