// Confining a process with the kernel's Landlock rules: every file access
// right the kernel's Landlock version can refuse is refused, except beneath
// the paths the caller allows; TCP ports, signals and abstract local sockets
// are held too where the caller asks and the kernel's version can. The rules
// hold for the calling thread, the threads it starts afterwards and every
// program they start (a child cannot lift them), so they are set before any
// thread starts.
//
// A local socket reached by its path is ruled by no Landlock version before
// 9: only its file's rights (making it) are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vek::confine {

// What an allowance lets the process do beneath its path (on the file alone
// when the path names a file).
enum class Reach {
    Read,              // read files and list folders
    ReadFile,          // read the path when it is a plain file; anything else is left out
    ReadRun,           // read files, list folders and start programs
    ReadWrite,         // read, write, empty, make, remove, rename and link files and folders; no
                       // programs started, no devices, FIFOs or sockets made
    ReadWriteSockets,  // the same, and local sockets made (bound by name)
};

struct Allowance {
    std::string path;
    Reach reach;
};

// A TCP port the process may connect to, and bind when bBind.
struct Port {
    uint16_t number;
    bool bBind;
};

struct Rules {
    std::vector<Allowance> paths;
    // Unset: binding and connecting TCP sockets stay as they are. Set: only
    // these ports (kernel version 4 and later).
    std::optional<std::vector<Port>> tcp;
    // Signals, and connections to abstract local sockets, reach only the
    // process itself and what it starts (kernel version 6 and later).
    bool bScopeSignals = false;
    bool bScopeAbstractSockets = false;
};

// The Landlock version the kernel offers, 0 when it offers none (a kernel
// before 5.13, or one built or booted without it).
int LandlockVersion();

enum class Outcome {
    Confined,    // the rules hold
    NoLandlock,  // the kernel offers none; nothing changed
    Failed,      // the kernel refused (errno set); nothing changed
};

// Sets no_new_privs and restricts the calling thread to the rules. A path
// that does not exist, or cannot be opened, is left out: nothing there is
// allowed. What the kernel's version cannot rule stays as it is.
Outcome RestrictSelf(const Rules& rules);
// The same with file rules only.
Outcome RestrictSelf(const std::vector<Allowance>& allowances);

}  // namespace vek::confine
