"""Prints an epoch time formatted in named zones by zoneinfo, a line for each
zone and format: zone_time.py EPOCH ZONE FORMAT [ZONE FORMAT ...]."""
import sys
from datetime import datetime
from zoneinfo import ZoneInfo

epoch = int(sys.argv[1])
for zone, form in zip(sys.argv[2::2], sys.argv[3::2]):
    print(datetime.fromtimestamp(epoch, ZoneInfo(zone)).strftime(form))
