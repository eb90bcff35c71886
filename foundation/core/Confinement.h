// The floor under every name the unit reaches: each program confines itself
// at start to its root and the few things outside it that it needs, so a
// name that a library, an interpreter or a child program opens by itself
// still reaches nothing else. Children inherit the rules.
#pragma once

#include "platform/confine/Landlock.h"

#include <string>
#include <vector>

namespace vek {

// What every program of the unit may reach, for its command line (argv[0]
// first) and the environment it was started with:
// - beneath the root (VEK_ROOT, "/" when unset): everything;
// - the system's programs and libraries (/usr, /lib, /lib64, /bin, /sbin)
//   and the folder the unit's programs were built in: read and start;
// - the system files its libraries read (the loader's cache, the zone,
//   name-service and font settings), /proc and the CPU list: read;
// - /dev/null and the pseudo-terminals (serial lines in tests and local
//   runs): read and write; /dev/zero and the random devices: read;
// - each existing file or folder named on its command line (an argument, or
//   the text after a one-letter option such as "-fFILE"): read;
// - each file named by VEK_SERVICES, XAUTHORITY (the X server's key),
//   VEK_VIDEO_IN and VEK_AUDIO_IN: read;
//   by VEK_VIDEO_OUT and VEK_AUDIO_OUT: read and write (a missing output
//   file or picture folder is made, empty, so that the rule can name it);
// - under the address sanitizer, the folder of its reports.
std::vector<confine::Allowance> ProgramAllowances(const std::vector<std::string>& commandLine);

// Confines the program to ProgramAllowances of its command line (read from
// /proc/self/cmdline): every program's main calls it first, before any
// thread starts (scripts/check-raw-file-calls.py holds them to it); a second
// call does nothing.
// A kernel without Landlock, or one that refuses, gets one line on standard
// error naming the program, which runs on unconfined. Mesa's shader cache,
// which would be written under the home folder, is switched off first.
void ConfineProgram();

}  // namespace vek
