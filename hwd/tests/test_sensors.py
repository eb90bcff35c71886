"""The weather-station poller end to end: the real sensors program on a
pseudo-terminal whose other side answers as the station does (the wire kit's
stand-in), writing into a record database in a temporary unit root."""

import os
import subprocess
import time
import unittest

from test_hwd import LIMIT, UnitCase  # also puts the wire kit on the path
from hwstandins import Station, sensor_reply  # noqa: E402
import vekwire as vw  # noqa: E402

SENSORS = os.environ.get("VEK_SENSORS", "")
DIFREC = os.environ.get("VEK_DIFREC", "")

KEYS = ["loc_sensors_humidity", "loc_sensors_pressure", "loc_sensors_3hr_pressure", "loc_sensors_mtd_precip",
        "loc_sensors_mtd_current_month_label", "loc_sensors_temperature", "loc_sensors_dew_point_temperature",
        "loc_sensors_index_temperature", "loc_sensors_index_label", "loc_sensors_wind_gusts_speed",
        "loc_sensors_wind_direction", "loc_sensors_wind_speed"]


class SensorsTest(UnitCase):

    def setUp(self):
        super().setUp()
        self.use_ymr_port(1)  # the poller does not talk to YMR
        os.makedirs(os.path.join(self.root, "dev"))

    def records(self):
        """The poller's records as the record tool dumps them: {key: (type, segment, expiration, value)}."""
        out = subprocess.run([DIFREC, "dump", "loc_sensors_*"], env=self.env(), capture_output=True, text=True,
                             timeout=LIMIT, check=True).stdout
        return vw.record_lines(out)

    def summary_after(self, sensors, count):
        """The count-th summary line (of records written) and the line before it."""
        sensors.wait_for_prefix("#loc_sensors_humidity=", count)
        index = [i for i, line in enumerate(sensors.lines) if line.startswith("#loc_sensors_humidity=")][count - 1]
        return sensors.lines[index], sensors.lines[index - 1]

    def test_passes_keep_the_records_current(self):
        station = Station(os.path.join(self.root, "dev/ttym2"))
        self.addCleanup(station.close)
        station.set("r", sensor_reply(direction="XYZ"))
        started = int(time.time())
        sensors = self.start([SENSORS])
        sensors.wait_for("Sensors Test Number THREE")
        sensors.wait_for("CSENSORS::Initialize()| calling m_slCom.Flush(2)")
        # A reading that cannot be used writes nothing.
        sensors.wait_for("DirectionStrToInt [XYZ] failed for 0")
        sensors.wait_for("SN| Sensor reading not usable, pass skipped")
        self.assertEqual(self.records(), {})

        # The first usable pass is forced and writes every record.
        station.set("r", sensor_reply())
        summary, date = self.summary_after(sensors, 1)
        written = int(time.time())
        self.assertEqual(summary,
                         "#loc_sensors_humidity=45;#loc_sensors_pressure=29.87;#loc_sensors_3hr_pressure=R;"
                         "#loc_sensors_mtd_precip=3.40;#loc_sensors_mtd_current_month_label=DE;"
                         "#loc_sensors_temperature=85;#loc_sensors_dew_point_temperature=52;"
                         "#loc_sensors_index_temperature=88;#loc_sensors_index_label=1;"
                         "#loc_sensors_wind_gusts_speed=None;#loc_sensors_wind_direction=NNE;"
                         "#loc_sensors_wind_speed=7;")
        self.assertRegex(date, r"^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$")
        self.assertIn("********** WRITING INDEX (1) 85 !!! ***********", sensors.lines)
        records = self.records()
        self.assertEqual(sorted(records), sorted(KEYS))
        values = {key: record[3] for key, record in records.items()}
        self.assertEqual(values, {
            "loc_sensors_humidity": "45", "loc_sensors_pressure": "29.87", "loc_sensors_3hr_pressure": "R",
            "loc_sensors_mtd_precip": "3.40", "loc_sensors_mtd_current_month_label": "DE",
            "loc_sensors_temperature": "85", "loc_sensors_dew_point_temperature": "52",
            "loc_sensors_index_temperature": "88", "loc_sensors_index_label": "1",
            "loc_sensors_wind_gusts_speed": "None", "loc_sensors_wind_direction": "NNE",
            "loc_sensors_wind_speed": "7"})
        for key, (data_type, segment, expiration, _) in records.items():
            self.assertEqual((data_type, segment), (0, 0), key)
            self.assertTrue(started + 7200 <= expiration <= written + 7200, key)

        # A changed temperature is written on the next pass, the rest is kept.
        first_expiration = records["loc_sensors_humidity"][2]
        station.set("r", sensor_reply(temperature=86))
        summary, _ = self.summary_after(sensors, 2)
        self.assertIn("#loc_sensors_temperature=86;", summary)
        self.assertNotIn("month_label", summary)  # precipitation unchanged
        records = self.records()
        self.assertEqual(records["loc_sensors_temperature"][3], "86")
        self.assertEqual(records["loc_sensors_humidity"][2], first_expiration)
        self.assertEqual(sensors.lines.count("********** WRITING INDEX (1) 85 !!! ***********"), 1)
        self.assertEqual(station.queries[:2], ["r", "K"])

    def test_missing_serial_line(self):
        sensors = self.start([SENSORS])
        self.assertEqual(sensors.finish(), 0)
        self.assertEqual(sensors.lines[-3:], ["Sensors Test Number THREE",
                                              "Sensors: cannot open the async com port named ttym2.",
                                              "Sensors: Initialization failed."])
        self.assertTrue(os.path.exists(os.path.join(self.work, "CERR")))


if __name__ == "__main__":
    unittest.main()
