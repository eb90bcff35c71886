// The floor under every name the unit reaches: each program confines itself
// at start to its root and the few things outside it that it needs, so a
// name that a library, an interpreter or a child program opens by itself
// still reaches nothing else. Children inherit the rules.
#pragma once

#include "foundation/core/FloorPaths.h"
#include "platform/confine/Landlock.h"
#include "platform/confine/SystemCallFilter.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vek {

// What a program needs beyond what every program of the unit may reach.
struct ProgramNeeds {
    // It binds and connects the TCP ports it learns while running (from its
    // records, the services table, its command line): TCP stays as it is.
    // Without it a program reaches no TCP port but its X display's.
    bool bNetwork = false;
    // It opens the serial lines of the root's device folder.
    bool bSerialLines = false;
    // It stops processes it did not start (the stop commands' killall): its
    // signals reach every process, and it reads every process's entries
    // under /proc to find them.
    bool bStopsOthers = false;
    // It raises its scheduling priority (a real-time class, a negative nice)
    // and locks its pages in memory.
    bool bRealTime = false;
    // It starts the reboot program, which needs the right to reboot.
    bool bReboots = false;
    // It starts programs, which read their own entries under /proc: a
    // child holds its parent's rules too, and no rule can name a process
    // before it is there, so it reads all of /proc (other processes'
    // environments and memory stay closed by the capabilities it dropped).
    bool bStartsPrograms = false;
    // It shows on an X display: the X library connects to the server's
    // abstract local socket first and gives up when that is refused, so its
    // abstract sockets are not scoped; and it may share pictures with the
    // server through System V shared memory, which stays open.
    bool bXDisplay = false;
    // It takes the engine's run semaphore, a System V semaphore that every
    // user may reach: System V semaphores stay open.
    bool bRunSemaphore = false;
};

// The values a program's rules are made from, read at its start.
struct ProgramStart {
    std::vector<std::string> commandLine;  // argv[0] first
    std::string root;                      // the root's path ("/" when VEK_ROOT is unset)
    pid_t pid = 0;                         // the program's own
    // The environment's values of the settings that name files (VEK_SERVICES,
    // XAUTHORITY, VEK_VIDEO_IN, VEK_AUDIO_IN, VEK_VIDEO_OUT, VEK_AUDIO_OUT),
    // of DISPLAY and of ASAN_OPTIONS; a setting not there is unset.
    std::map<std::string, std::string> settings;
    // The serial lines of the root's device folder (the terminals its
    // entries lead to), for a program that opens serial lines.
    std::vector<std::string> serialLines;
};

// An output a setting names, which must exist before a rule can name it.
struct ProgramOutput {
    std::string path;
    bool bFolder;  // a folder of pictures; otherwise a file
};

struct ProgramRules {
    confine::Rules rules;
    confine::CallRules calls;       // the system calls kept open
    std::vector<int> capabilities;  // the CAP_* numbers kept
    std::vector<ProgramOutput> outputs;
};

// What a program may reach, for the values read at its start and what it
// needs; nothing is looked at or made on disk:
// - beneath the root: read, write and make files, folders, links and local
//   sockets; no device or FIFO made, nothing started but in the program
//   folders (k_apszProgramFolders); where the root is "/", only beneath the
//   unit's folders (k_UnitFolders), as each allows;
// - the system's programs and libraries (/usr/bin, /usr/lib and the like,
//   /lib, /lib64, /bin, /sbin; /usr/share read only) and the folder the
//   unit's programs were built in: read and start;
// - the system files its libraries read (the loader's cache, the zone,
//   name-service and font settings), the CPU list, its own entries under
//   /proc (/proc/<pid>, which /proc/self and /proc/thread-self lead to; all
//   of /proc for one that stops others or starts programs) and the
//   kernel's memory, processor and load tables there: read;
// - /dev/null: read and write; /dev/zero and the random devices: read;
// - each plain file named on its command line (an argument, or the text
//   after a one-letter option such as "-fFILE"), never a folder: read;
// - each file named by VEK_SERVICES and XAUTHORITY (the X server's key):
//   read; by VEK_VIDEO_IN and VEK_AUDIO_IN: read; by VEK_VIDEO_OUT and
//   VEK_AUDIO_OUT: read and write, listed in outputs;
// - TCP: none but the X display's port when DISPLAY names a host, unless it
//   needs the network;
// - signals and abstract local sockets: only itself and what it starts
//   (signals anywhere when it stops others, abstract sockets anywhere when
//   it shows on an X display);
// - capabilities: binding a port below 1024 for a program on the network,
//   real-time scheduling and memory locking, rebooting, where needed; no
//   other;
// - system calls: those the filter refuses (SystemCallFilter.h) closed, but
//   System V shared memory for a program on an X display and System V
//   semaphores for one that takes the run semaphore.
// Under the address sanitizer the folder of its reports is written, and
// /proc is read whole (the sanitizer of each program it starts reads that
// program's own entries).
ProgramRules MakeProgramRules(const ProgramStart& start, const ProgramNeeds& needs);

// Makes each output that is missing, as the program would make it: a file
// empty, a folder with nothing in it.
void MakeMissingOutputs(const std::vector<ProgramOutput>& outputs);

// Confines the program to the rules of its start (its command line as main
// was given it): every program's main calls it first, before any thread
// starts (scripts/check-raw-file-calls.py holds them to it), naming what the
// program needs beyond the floor; a second call does nothing.
// A kernel without Landlock, or one that refuses, gets one line on standard
// error naming the program, which runs on with its capabilities dropped and
// its system calls filtered but its paths unconfined; so does a kernel that
// refuses the filter. Mesa's shader cache, which would be written under
// the home folder, is switched off first.
void ConfineProgram(const ProgramNeeds& needs = ProgramNeeds());

}  // namespace vek
