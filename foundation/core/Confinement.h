// The floor under every name the unit reaches: each program confines itself
// at start to its root and the few things outside it that it needs, so a
// name that a library, an interpreter or a child program opens by itself
// still reaches nothing else. Children inherit the rules.
#pragma once

#include "platform/confine/Landlock.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vek {

// The system's programs and the libraries they load, which every program
// reads and starts (with the folder the unit's programs were built in). Not
// the whole of /usr, whose /usr/tmp is one of the unit's folders: there a
// program writes, so it runs nothing from there.
inline constexpr const char* k_apszSystemProgramFolders[] = {
    "/usr/bin",   "/usr/sbin", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libx32", "/usr/libexec",
    "/usr/local", "/lib",      "/lib64",   "/bin",       "/sbin"};

// The folders of the root that the unit starts programs from: its program
// folder, the display engine's, and those of the stop and reboot programs
// (killall, reboot, /etc/reboot). Beside them and the system's folders the
// root is read and written, never run.
inline constexpr const char* k_apszProgramFolders[] = {"/zdn/bin", "/usr/share/Dovrik/bin", "/usr/bin", "/sbin",
                                                       "/etc/reboot"};

// Where the root is the machine's "/" (the deployed unit, VEK_ROOT unset),
// the root's one rule would cover the system's folders too, and rules are
// unions: what a program wrote beneath /usr or /lib it could then run from
// there. There the unit's own folders stand in for the root, each with what
// the unit does in it; every fixed path of the unit lies beneath one of them,
// a program folder or a system folder of the floor
// (scripts/check-fixed-folders.py holds the sources to it). A record or
// command that names a folder elsewhere is refused by the kernel as any
// path outside the floor is. Beneath another root the whole root is the
// unit's own and stays one rule.
struct UnitFolder {
    const char* pszPath;
    confine::Reach reach;
};
inline constexpr UnitFolder k_UnitFolders[] = {
    // Records, programs delivered by the feed, data, logs, products, fonts,
    // elements, clips and loop movies.
    {"/zdn", confine::Reach::ReadWrite},
    {"/adtag", confine::Reach::ReadWrite},           // ad tags, their images and done markers
    {"/ski", confine::Reach::ReadWrite},             // the ski report, read and removed
    {"/movies", confine::Reach::ReadWrite},          // movie links and flavour movies
    {"/nexotesq", confine::Reach::Read},             // the test product's map images
    {"/dist", confine::Reach::ReadWrite},            // packages, as the package commands name their folder
    {"/tmp", confine::Reach::ReadWrite},             // the super sequence's copy
    {"/usr/tmp", confine::Reach::ReadWrite},         // the display engine's log and the command trace
    {"/var/tmp", confine::Reach::ReadWriteSockets},  // the local streams' client sockets
    {"/var/inst", confine::Reach::ReadWrite},        // the installer's checkpoint, log and products
    {"/dev/gpi", confine::Reach::ReadWrite},         // the GPI board
    {"/dev/psc", confine::Reach::ReadWrite},         // the synchronous card's ports
};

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
    // abstract sockets are not scoped.
    bool bXDisplay = false;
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
//   other.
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
// error naming the program, which runs on with its capabilities dropped but
// its paths unconfined. Mesa's shader cache, which would be written under
// the home folder, is switched off first.
void ConfineProgram(const ProgramNeeds& needs = ProgramNeeds());

}  // namespace vek
