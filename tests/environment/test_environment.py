#!/usr/bin/env python3
"""test_environment.py GL_TEST: the tests' common environment keeps the GL
driver's shader cache off.

Runs the GL cases of GL_TEST (a GoogleTest program that makes GL in its own
process) twice, each with a home and a cache folder of its own: once with
the cache switched on, which must write there (else the cases make no
shaders and prove nothing: the test is skipped), and once in the
environment this test was given, which must leave both folders empty.
"""

import os
import subprocess
import sys
import tempfile

CASES = "--gtest_filter=GLXLayer.*"
SKIPPED = 77


def files_written(gl_test, environment):
    """The files the GL cases leave under their own home and cache folder."""
    with tempfile.TemporaryDirectory(prefix="vekenv.") as folder:
        home, cache = os.path.join(folder, "home"), os.path.join(folder, "cache")
        os.mkdir(home)
        os.mkdir(cache)
        run = subprocess.run([gl_test, CASES], env=dict(environment, HOME=home, XDG_CACHE_HOME=cache),
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0 or "[  PASSED  ] 0 tests" in run.stdout:
            sys.exit("the GL cases failed or none ran:\n" + run.stdout + run.stderr)
        return sorted(os.path.relpath(os.path.join(where, name), folder)
                      for where, _, names in os.walk(folder) for name in names)


def main():
    gl_test = sys.argv[1]
    cache_on = {name: value for name, value in os.environ.items() if name != "MESA_SHADER_CACHE_DISABLE"}
    if not files_written(gl_test, cache_on):
        print("skipped: the GL cases write no shader cache even with the cache on")
        return SKIPPED
    left = files_written(gl_test, os.environ)
    if left:
        print("WRONG the GL cases left %d file(s) in their home and cache folder: %s" % (len(left), left[:5]))
        return 1
    print("ok    the GL cases left nothing in their home and cache folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
