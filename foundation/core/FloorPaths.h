// The paths of the floor (Confinement.h): every folder and file a program of
// the unit may reach besides what whoever starts it names, with what it may
// do there. scripts/check-fixed-folders.py reads these lists and holds every
// fixed path of the sources to them.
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

// The folders of the root that the unit starts programs from: its program
// folder, the display engine's, and those of the stop and reboot programs
// (killall, reboot, /etc/reboot). Beside them and the system's folders the
// root is read and written, never run.
inline constexpr const char* k_apszProgramFolders[] = {"/zdn/bin", k_szDisplayEngineFolder, "/usr/bin", "/sbin",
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
    {k_szPackagesFolder, confine::Reach::ReadWrite},  // packages
    {"/tmp", confine::Reach::ReadWrite},             // the super sequence's copy
    {"/usr/tmp", confine::Reach::ReadWrite},         // the display engine's log and the command trace
    {"/var/tmp", confine::Reach::ReadWriteSockets},  // the local streams' client sockets
    {"/var/inst", confine::Reach::ReadWrite},        // the installer's checkpoint, log and products
    {"/dev/gpi", confine::Reach::ReadWrite},         // the GPI board
    {"/dev/psc", confine::Reach::ReadWrite},         // the synchronous card's ports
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
                                                    "/proc/meminfo",
                                                    "/proc/cpuinfo",
                                                    "/proc/stat",
                                                    "/proc/sys/vm/overcommit_memory",
                                                    "/sys/devices/system/cpu",
                                                    "/dev/zero",
                                                    "/dev/urandom",
                                                    "/dev/random"};

// Read and written: the null device.
inline constexpr const char* k_apszDevices[] = {"/dev/null"};

// Read: the processes' entries, a program's own (this folder and its pid) or,
// for one that starts or stops programs, all of them.
inline constexpr char k_szProcessEntries[] = "/proc";

}  // namespace vek
