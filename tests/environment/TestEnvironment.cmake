# The environment every test runs in, and every process a test starts: CTest
# reads this file before it runs the tests of a folder, whichever folder of
# the build it is started in, so a test leaves nothing outside its own
# temporary folder.

# The GL driver's shader cache is written under the home folder; a test that
# makes GL in its own process would leave it there.
set(ENV{MESA_SHADER_CACHE_DISABLE} true)
