"""The README's test command (scripts/test.sh) with its two halves: the
normal build and its tests, and the sanitized build and its tests
(scripts/test-sanitized.sh). The real scripts run in a tree of their own
whose install and build steps are stand-ins: each build makes a build folder
with one test that passes or fails as the case says, and the real ctest runs
it. Both trees are built before any test runs, so no build shares the
processors with the tests. Whatever one half gives, the other still runs;
each half's result is said; the command fails when either failed.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# The stand-in build: the half is the sanitized one when the configuration
# asks for the sanitizers; it fails when STUB_BUILD_FAILS names the half, and
# its one test fails when STUB_TESTS_FAIL does. Each build's start and end
# and each test run are noted in $MARKS. A build of a tree not built yet
# takes a while, as a real one does, so that a test run started beside it
# is noted within it; a build of a built tree has nothing to do.
STUB_BUILD = r"""#!/bin/sh
build="${BUILD_DIR:-$(dirname "$0")/../build}"
kind=normal
for a in "$@"; do [ "$a" = -DVEK_SANITIZE=ON ] && kind=sanitized; done
if [ -e "$build/CTestTestfile.cmake" ]; then echo "up-to-date $kind" >>"$MARKS"; exit 0; fi
echo "build $kind" >>"$MARKS"
case " $STUB_BUILD_FAILS " in *" $kind "*) echo "stand-in build of the $kind half failed"; exit 2 ;; esac
sleep 1
status=0
case " $STUB_TESTS_FAIL " in *" $kind "*) status=1 ;; esac
mkdir -p "$build"
cat >"$build/CTestTestfile.cmake" <<EOF
add_test(half /bin/sh -c "echo 'tests $kind' >>'$MARKS'; exit $status")
EOF
echo "built $kind" >>"$MARKS"
"""

PASSED = "passed"
TESTS_FAILED = "failed: its tests failed"
BUILD_FAILED = "failed: the build failed"
LEFT_OUT = "left out (VEK_SANITIZE=0)"

# (case, builds that fail, tests that fail, VEK_SANITIZE, normal half's
# result, sanitized half's result, the halves whose tests ran)
CASES = [
    ("both pass", "", "", "1", PASSED, PASSED, {"normal", "sanitized"}),
    ("normal tests fail", "", "normal", "1", TESTS_FAILED, PASSED, {"normal", "sanitized"}),
    ("sanitized tests fail", "", "sanitized", "1", PASSED, TESTS_FAILED, {"normal", "sanitized"}),
    ("both fail", "", "normal sanitized", "1", TESTS_FAILED, TESTS_FAILED, {"normal", "sanitized"}),
    ("normal build fails", "normal", "", "1", BUILD_FAILED, PASSED, {"sanitized"}),
    ("sanitized build fails", "sanitized", "", "1", PASSED, BUILD_FAILED, {"normal"}),
    ("sanitized half left out", "", "", "0", PASSED, LEFT_OUT, {"normal"}),
    ("left out, normal tests fail", "", "normal", "0", TESTS_FAILED, LEFT_OUT, {"normal"}),
]


class TestCommand(unittest.TestCase):

    def tree(self):
        """A tree with the real test scripts and stand-in install and build steps."""
        top = tempfile.mkdtemp(prefix="test-command-")
        self.addCleanup(shutil.rmtree, top)
        os.makedirs(os.path.join(top, "scripts"))
        for name in ("test.sh", "test-sanitized.sh"):
            shutil.copy(os.path.join(SCRIPTS, name), os.path.join(top, "scripts", name))
        for name, text in (("install-deps.sh", "#!/bin/sh\nexit 0\n"), ("build.sh", STUB_BUILD)):
            with open(os.path.join(top, "scripts", name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(top, "scripts", name), 0o755)
        return top

    def test_both_halves_run_and_say_their_result_and_either_failing_fails_the_command(self):
        for case, builds, tests, sanitize, normal, sanitized, ran in CASES:
            with self.subTest(case):
                top = self.tree()
                marks = os.path.join(top, "marks")
                env = {key: value for key, value in os.environ.items()
                       if key not in ("BUILD_DIR", "SANITIZE_BUILD_DIR")}
                env.update(MARKS=marks, STUB_BUILD_FAILS=builds, STUB_TESTS_FAIL=tests, VEK_SANITIZE=sanitize)
                run = subprocess.run([os.path.join(top, "scripts", "test.sh")], env=env, capture_output=True,
                                     text=True, stdin=subprocess.DEVNULL)
                said = run.stdout + run.stderr
                self.assertEqual(run.returncode, 0 if (normal, sanitized) in ((PASSED, PASSED), (PASSED, LEFT_OUT))
                                 else 1, said)
                lines = run.stdout.splitlines()
                self.assertEqual(lines[-2:], ["test: normal half: " + normal, "test: sanitized half: " + sanitized],
                                 said)
                with open(marks) as f:
                    noted = f.read().splitlines()
                self.assertEqual({line.split()[1] for line in noted if line.startswith("tests ")}, ran, noted)
                self.assertEqual(noted.count("build normal"), 1, noted)
                # Every build starts and ends (or fails) before the first
                # test runs.
                first_tests = min(i for i, line in enumerate(noted) if line.startswith("tests "))
                self.assertFalse([line for line in noted[first_tests:] if line.startswith(("build ", "built "))],
                                 noted)
                started = {line.split()[1] for line in noted[:first_tests] if line.startswith("build ")}
                ended = {line.split()[1] for line in noted[:first_tests] if line.startswith("built ")}
                self.assertEqual(started, ended | set(builds.split()), noted)
                if sanitize == "0":
                    self.assertNotIn("build sanitized", noted)
                if sanitized == BUILD_FAILED:
                    # The failed build's own words are shown.
                    self.assertIn("stand-in build of the sanitized half failed", said)


if __name__ == "__main__":
    unittest.main()
