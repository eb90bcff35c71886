// Confining a process with the kernel's Landlock rules: every file access
// right the kernel's Landlock version can refuse is refused, except beneath
// the paths the caller allows. The rules hold for the calling thread, the
// threads it starts afterwards and every program they start (a child cannot
// lift them), so they are set before any thread starts.
//
// Only the file system is ruled: sockets (loopback connections, abstract
// names, connecting to a local socket by its path) and signals are left as
// they are.
#pragma once

#include <string>
#include <vector>

namespace vek::confine {

// What an allowance lets the process do beneath its path (on the file alone
// when the path names a file).
enum class Reach {
    Read,       // read files and list folders
    ReadRun,    // the same, and start programs
    ReadWrite,  // read, write, empty, make, remove, rename and link files and folders; no
                // programs started, no devices, FIFOs or sockets made
    All,        // everything the rules can refuse
};

struct Allowance {
    std::string path;
    Reach reach;
};

// The Landlock version the kernel offers, 0 when it offers none (a kernel
// before 5.13, or one built or booted without it).
int LandlockVersion();

enum class Outcome {
    Confined,    // the rules hold
    NoLandlock,  // the kernel offers none; nothing changed
    Failed,      // the kernel refused (errno set); nothing changed
};

// Sets no_new_privs and restricts the calling thread to the allowances. A
// path that does not exist, or cannot be opened, is left out: nothing there
// is allowed.
Outcome RestrictSelf(const std::vector<Allowance>& allowances);

}  // namespace vek::confine
