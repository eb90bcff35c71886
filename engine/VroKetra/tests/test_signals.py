"""The engine's ends on signals, end to end beside the real communication
manager: a fatal signal at any moment ends the engine with status 255 (it
never hangs in its close-down), and SIGQUIT, which ends it at once, loses
none of the log lines written before it.
"""

import os
import random
import signal
import threading
import time
import unittest

from test_commands import CommandRig, DEMO_FRAMES, LIMIT
from test_vroketra import Rig, read

FRAME = 720 * 508 * 4


def raw_frames(path):
    try:
        return os.path.getsize(path) // FRAME
    except FileNotFoundError:
        return 0


class FatalSignal(unittest.TestCase):
    # Engines signalled, WORKERS of them at a time (each worker its own root
    # and manager), at a random moment after sync measured in output frames.
    ENGINES = 48
    WORKERS = 8
    MOMENTS = 90
    # From the signal to the end of the process: a guard against a hang, far
    # beyond the close-down's own few seconds.
    BOUND = 30

    def _signal_runs(self, rig, runs, rng, results):
        for run in range(runs):
            raw = rig.path("out%d.raw" % run)
            rig.out_path = rig.path("engine%d.out" % run)
            rig.start("-i", "1", "-n", "PE", VEK_VIDEO_OUT="raw:" + raw)
            status = "no sync"
            if rig.wait_output(r"In sync", LIMIT):
                moment = rng.randrange(self.MOMENTS)
                deadline = time.monotonic() + LIMIT
                while raw_frames(raw) < moment and rig.engine.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.005)
                time.sleep(rng.uniform(0, 1 / 30))   # anywhere within a frame
                rig.engine.send_signal(signal.SIGSEGV)
                status = rig.wait_exit(self.BOUND)
                if status is None:
                    rig.engine.kill()
                    rig.engine.wait()
            rig.out.close()
            rig.err.close()
            results.append((status, rig.output()))
            if os.path.exists(raw):
                os.remove(raw)

    def test_sigsegv_at_random_moments_always_ends_the_engine_with_255(self):
        seed = random.randrange(1 << 30)
        rigs = [Rig(self) for _ in range(self.WORKERS)]
        results = []
        workers = [threading.Thread(target=self._signal_runs,
                                    args=(rig, self.ENGINES // self.WORKERS, random.Random(seed + n), results))
                   for n, rig in enumerate(rigs)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        self.assertEqual(len(results), self.ENGINES)
        for status, out in results:
            self.assertEqual(status, 255, "seed %d: %s" % (seed, out[-2000:]))
            # The close-down's first lines; it ends within its bound.
            self.assertIn("PE| !!! ALERT !!! Signal=11 (Core created)\n", out)
            self.assertIn("PE|VroCloseAll|Waiting for threads to die....$\n", out)
        for rig in rigs:
            log = rig.error_log()
            self.assertEqual(log.count("PE|SigKillMe|Signal= 11 Received (Core Created) \n"),
                             self.ENGINES // self.WORKERS, "seed %d: %s" % (seed, log[-3000:]))


class Quit(unittest.TestCase):

    def test_sigquit_after_a_run_loses_no_as_run_or_info_line(self):
        rig = CommandRig(self)
        rig.start("-i", "1", "-n", "PE", "-X")
        self.assertIsNotNone(rig.wait_output(r"In sync: input frame", LIMIT), rig.output()[-3000:])
        rig.send("LOAD CPSP DEMO", "RUN CPSP DEMO")
        self.assertEqual(rig.wait_count("PE|->Run PostRunWork completed", 1), 1)
        rig.engine.send_signal(signal.SIGQUIT)
        self.assertEqual(rig.wait_exit(LIMIT), 0)
        lines = read(rig.path("zdn/log/shell_DoriZevizAsRun.log")).splitlines()
        self.assertEqual([(line[11:27].rstrip(), line[27:].rstrip()) for line in lines],
                         [("PRODUCT", "demo_cc"), ("LOAD CPSP", "DEMO"), ("RUN CPSP", "DEMO")])
        # The run's entries, the last one it wrote included, and SIGQUIT's own.
        info = read(rig.path("zdn/log/shell_VroKetra_Info.log"))
        self.assertIn("PE|VEKVroClass::SendVROCommand| Executing for 1002  |CPSP DEMO", info)
        self.assertIn("PE|VEKVroClass::SendVROCommand k_RUN | Frame count = %d" % DEMO_FRAMES, info)
        self.assertIn("PE|SigQuit|Quit signal received", rig.error_log())


if __name__ == "__main__":
    unittest.main()
