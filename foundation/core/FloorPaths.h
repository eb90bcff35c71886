// The paths of the floor (Confinement.h): every folder and file a program of
// the unit may reach besides what whoever starts it names, with what it may
// do there. Each is written here alone: a program that names one of them in
// its code takes it from here, so what it reaches and what the floor lets it
// reach cannot part. scripts/check-fixed-folders.py reads these paths, holds
// every fixed path of the sources to them and finds any of them written
// again elsewhere.
#pragma once

#include "platform/confine/Landlock.h"

namespace vek {

// The system's programs and the libraries they load, which every program
// reads and starts (with the folder the unit's programs were built in). Not
// the whole of /usr, whose /usr/tmp is one of the unit's folders: there a
// program writes, so it runs nothing from there.
inline constexpr const char* k_apszSystemProgramFolders[] = {"/usr/bin",   "/usr/sbin",   "/usr/lib",     "/usr/lib32",
                                                             "/usr/lib64", "/usr/libx32", "/usr/libexec", "/usr/local",
                                                             "/lib",       "/lib64",      "/bin",         "/sbin"};

// The display engine's program folder, where its controller starts it.
inline constexpr char k_szDisplayEngineFolder[] = "/usr/share/Dovrik/bin";

// The packages' folder, as the package commands name it, where the package
// installer unpacks and which it empties at its start.
inline constexpr char k_szPackagesFolder[] = "/dist";

// The unit's program folder: every program of the unit runs from there, and
// the update daemon starts its image converters there.
inline constexpr char k_szProgramFolder[] = "/zdn/bin";

// The movie links and flavour movies.
inline constexpr char k_szMoviesFolder[] = "/movies";

// Ad tags, their images and done markers.
inline constexpr char k_szAdTagFolder[] = "/adtag";

// The local streams' client sockets.
inline constexpr char k_szLocalSocketFolder[] = "/var/tmp";

// The GPI board, and the folder of the synchronous card's ports.
inline constexpr char k_szGpiDevice[] = "/dev/gpi";
inline constexpr char k_szCardPortFolder[] = "/dev/psc";

// The reboot program the display engine's controller starts on the engine's
// command.
inline constexpr char k_szRebootProgram[] = "/etc/reboot";

// The null device, where the event logs keep their error logs.
inline constexpr char k_szNullDevice[] = "/dev/null";

// The kernel's table of memory, which the engine reads for its memory bound.
inline constexpr char k_szMemoryTable[] = "/proc/meminfo";

// The folders of the root that the unit starts programs from: its program
// folder, the display engine's, and those of the stop and reboot programs
// (killall, reboot, /etc/reboot). Beside them and the system's folders the
// root is read and written, never run.
inline constexpr const char* k_apszProgramFolders[] = {k_szProgramFolder, k_szDisplayEngineFolder, "/usr/bin", "/sbin",
                                                       k_szRebootProgram};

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
    {k_szAdTagFolder, confine::Reach::ReadWrite},               // ad tags, their images and done markers
    {"/ski", confine::Reach::ReadWrite},                        // the ski report, read and removed
    {k_szMoviesFolder, confine::Reach::ReadWrite},              // movie links and flavour movies
    {"/nexotesq", confine::Reach::Read},                        // the test product's map images
    {k_szPackagesFolder, confine::Reach::ReadWrite},            // packages
    {"/tmp", confine::Reach::ReadWrite},                        // the super sequence's copy
    {"/usr/tmp", confine::Reach::ReadWrite},                    // the display engine's log and the command trace
    {k_szLocalSocketFolder, confine::Reach::ReadWriteSockets},  // the local streams' client sockets
    {"/var/inst", confine::Reach::ReadWrite},                   // the installer's checkpoint, log and products
    {k_szGpiDevice, confine::Reach::ReadWrite},                 // the GPI board
    {k_szCardPortFolder, confine::Reach::ReadWrite},            // the synchronous card's ports
};

// Read: what the C library, the X and GL libraries and the font library read
// by themselves (the zone folder, the fonts and the X locales lie under
// /usr/share), and the kernel's tables of memory, processors and load.
inline constexpr const char* k_apszSystemFiles[] = {"/usr/share",
                                                    "/etc/ld.so.cache",
                                                    "/etc/localtime",
                                                    "/etc/timezone",
                                                    "/etc/nsswitch.conf",
                                                    "/etc/services",
                                                    "/etc/protocols",
                                                    "/etc/hosts",
                                                    "/etc/host.conf",
                                                    "/etc/resolv.conf",
                                                    "/etc/gai.conf",
                                                    "/etc/passwd",
                                                    "/etc/group",
                                                    "/etc/fonts",
                                                    k_szMemoryTable,
                                                    "/proc/cpuinfo",
                                                    "/proc/stat",
                                                    "/proc/sys/vm/overcommit_memory",
                                                    "/sys/devices/system/cpu",
                                                    "/dev/zero",
                                                    "/dev/urandom",
                                                    "/dev/random"};

// Read and written: the null device.
inline constexpr const char* k_apszDevices[] = {k_szNullDevice};

// Read: the processes' entries, a program's own (this folder and its pid) or,
// for one that starts or stops programs, all of them.
inline constexpr char k_szProcessEntries[] = "/proc";

}  // namespace vek
