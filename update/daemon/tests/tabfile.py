"""Tabular weather data as the feed delivers it, for the update daemon's
tests and the unit's sample run: framed records of tabular files (length
byte, two-letter type, fixed-width payload) and the '|'-separated entries of
raw tabular records.

    tabfile.py ho FILE STATION TEMPERATURE    writes a file of one observation
"""

import sys


def pad(text, width):
    return text[:width].ljust(width).encode()


def frame(kind, payload):
    return bytes([len(payload) + 2]) + kind.encode() + payload


def ho_raw(station, temperature="072", humidity="056", dew="050", wind="010", direction=3):
    """An observation payload (69 bytes): NE wind, altimeter 30.01, steady pressure."""
    raw = (pad(station, 6) + b"261455" + pad(temperature, 3) + pad("OBS1", 6) + pad("OB2", 4) + bytes(3) +
           pad(wind, 3) + bytes([direction]) + pad("", 3) * 3 + pad(humidity, 3) + pad(dew, 3) +
           pad("30.01", 6) + pad("29.95", 6) + b"S" + pad("10", 4) + pad("UNL", 5))
    assert len(raw) == 69
    return raw


def forecast_raw(station, weekday, period, low, high, icon=(0, 0, 0)):
    """A city (F5) or extended (FE) forecast payload (69 bytes)."""
    raw = (pad(station, 6) + b"261200" + str(weekday).encode() + bytes([period, 0, 0]) + bytes(icon) +
           pad(low, 3) + pad("", 3) + pad(high, 3) + pad("", 3) + bytes(1) + pad("", 9) + bytes(1) +
           pad("", 15) + pad("", 5) + pad("", 5) + b"ab")
    assert len(raw) == 69
    return raw


def ho_transfer(station, temperature="072"):
    """One observation entry of a raw record (79 characters, '|' last)."""
    text = (station[:6].ljust(6) + "261455" + temperature[:3].ljust(3) + "OBS1  " + "OB2 " + "000" * 3 +
            "010" + "004" + " " * 9 + "056" + "050" + "30.01 " + "29.95 " + "%03d" % ord("S") + "10  " +
            "UNL " + "|")
    assert len(text) == 79
    return text


def main(argv):
    if len(argv) != 5 or argv[1] != "ho":
        print(__doc__, file=sys.stderr)
        return 64
    with open(argv[2], "wb") as f:
        f.write(frame("HO", ho_raw(argv[3], argv[4])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
