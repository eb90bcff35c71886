"""The check of the engine's copy of the S-Lang library: ConfineSLang.cmake
run on the library as installed makes the copy; run on the library with a
member that calls what the copy's redirects do not catch, without the only
member that calls a redirected name, or with an error member that calls an
error function by name, it stops with a line naming what and where, and
makes no copy."""

import os
import shutil
import subprocess
import tempfile
import unittest

CMAKE = os.environ["VEK_CMAKE"]
CC = os.environ["VEK_CC"]
SCRIPT = os.environ["VEK_CONFINE_SCRIPT"]
ARCHIVE = os.environ["VEK_SLANG_ARCHIVE"]
TOOLS = {"OBJCOPY": os.environ["VEK_OBJCOPY"], "AR": os.environ["VEK_AR"], "NM": os.environ["VEK_NM"]}

# Members that call, past the redirects, what a newer library might.
PASSING = {
    "fortified": ("extern int __sprintf_chk(char *, int, unsigned long, const char *, ...);\n"
                  "int member(char *out) { return __sprintf_chk(out, 1, 16, \"%d\", 42); }\n", "__sprintf_chk"),
    "duplicating": ("extern char *strdup(const char *);\n"
                    "char *member(const char *text) { return strdup(text); }\n", "strdup"),
    "secure": ("extern char *secure_getenv(const char *);\n"
               "char *member(void) { return secure_getenv(\"HOME\"); }\n", "secure_getenv"),
    "reportva": ("#include <stdarg.h>\n"
                 "extern void SLang_verror_va(int, const char *, va_list);\n"
                 "void member(int e, const char *f, va_list a) { SLang_verror_va(e, f, a); }\n", "SLang_verror_va"),
}


class ConfineCheck(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="confine-slang-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def library(self, name, drop=(), add=()):
        """A copy of the installed library without the members named in drop
        and with the given members, each (member name, C text)."""
        made = self.path(name + ".a")
        shutil.copyfile(ARCHIVE, made)
        if drop:
            subprocess.run([TOOLS["AR"], "d", made, *drop], check=True)
        for member, text in add:
            source = self.path(member[:-2] + ".c")
            with open(source, "w") as f:
                f.write(text)
            subprocess.run([CC, "-O0", "-c", source, "-o", self.path(member)], check=True)
            subprocess.run([TOOLS["AR"], "r", made, self.path(member)], check=True, cwd=self.dir)
        return made

    def confine(self, archive):
        """Runs the script on the archive: its status, what it said, and
        whether the copy was made."""
        work = tempfile.mkdtemp(dir=self.dir)
        output = os.path.join(work, "confined.a")
        run = subprocess.run([CMAKE, "-DARCHIVE=" + archive, "-DOUTPUT=" + output, "-DWORK=" + work] +
                             ["-D%s=%s" % item for item in TOOLS.items()] + ["-P", SCRIPT],
                             capture_output=True, text=True)
        return run.returncode, " ".join((run.stdout + run.stderr).split()), output if os.path.exists(output) else None

    def test_the_installed_library_is_confined(self):
        status, said, made = self.confine(ARCHIVE)
        self.assertEqual(status, 0, said)
        self.assertIsNotNone(made)
        # What the bounds rest on: no member calls these by their own names
        # (the members that define them keep them).
        listing = subprocess.run([TOOLS["NM"], "-P", "-A", "-u", made], capture_output=True, text=True,
                                 check=True).stdout
        calls = {(line.split("[")[1].split("]")[0], line.split()[1]) for line in listing.splitlines() if "[" in line}
        for name in ("getenv", "malloc", "calloc", "realloc", "free", "sprintf", "vsnprintf", "SLang_set_error",
                     "SLang_verror", "_pSLang_verror", "SLang_verror_va", "SLang_free_object", "SLexecute_function",
                     "SLclass_register_class", "SLclass_set_destroy_function"):
            self.assertEqual({member for member, called in calls if called == name}, set(), name)

    def test_a_call_past_the_redirects_stops_the_build(self):
        for name, (text, called) in PASSING.items():
            with self.subTest(name):
                status, said, made = self.confine(self.library(name, add=[("vek_%s.o" % name, text)]))
                self.assertNotEqual(status, 0)
                self.assertIsNone(made)
                self.assertIn("vek_%s.o calls %s, which passes the copy's redirects" % (name, called), said)

    def test_a_redirect_no_member_needs_stops_the_build(self):
        # slmisc.o is the one member that formats with vsnprintf.
        status, said, made = self.confine(self.library("noformat", drop=["slmisc.o"]))
        self.assertNotEqual(status, 0)
        self.assertIsNone(made)
        self.assertIn("no member calls VekSLangVsnprintf", said)

    def test_an_error_member_calling_an_error_function_by_name_stops_the_build(self):
        # The member that keeps the error functions' names, in a library
        # whose error functions it calls are defined elsewhere.
        text = ("extern void SLang_verror(int, const char *, ...);\n"
                "void member(void) { SLang_verror(1, \"%s\", \"moved\"); }\n"
                "int SLang_set_error(int e) { return e; }\n"
                "void _pSLang_verror(int e, const char *f, ...) { (void)e; (void)f; }\n")
        status, said, made = self.confine(self.library("moved", drop=["slerr.o"], add=[("slerr.o", text)]))
        self.assertNotEqual(status, 0)
        self.assertIsNone(made)
        self.assertIn("slerr.o still calls SLang_verror, which the copy turns away", said)


if __name__ == "__main__":
    unittest.main()
