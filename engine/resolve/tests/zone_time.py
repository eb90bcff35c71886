"""Prints an epoch time formatted in a named zone by zoneinfo:
zone_time.py EPOCH ZONE FORMAT."""
import sys
from datetime import datetime
from zoneinfo import ZoneInfo

print(datetime.fromtimestamp(int(sys.argv[1]), ZoneInfo(sys.argv[2])).strftime(sys.argv[3]))
