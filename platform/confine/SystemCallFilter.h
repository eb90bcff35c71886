// Refusing, with a system-call filter (seccomp), the calls that would reach
// around the Landlock rules and the capabilities a process gave up, and those
// a program of the unit never needs:
// - memfd_create, whose file lies in no folder, so no rule holds its bytes
//   back from being started (fexecve) or mapped;
// - execveat, which starts a program by a descriptor;
// - a new user namespace (unshare or clone with CLONE_NEWUSER), and setns,
//   which joins one: inside it the process holds every capability again;
//   clone3, whose flags lie in a structure the filter cannot read, answers
//   ENOSYS, so the C library falls back to clone, whose flags it can;
// - System V message queues, and System V semaphores and shared memory
//   unless kept: any process of the machine may reach an object whose mode
//   lets every user in, which no file rule covers.
// Each is refused with an error (EPERM; ENOSYS for clone3), never by ending
// the process. The filter holds for the calling thread, the threads it
// starts afterwards and every program they start (a child cannot lift it),
// so it is set before any thread starts. The 32-bit and x32 calls of the
// machine are filtered the same way.
#pragma once

namespace vek::confine {

// What stays open.
struct CallRules {
    bool bSemaphores = false;    // System V semaphores
    bool bSharedMemory = false;  // System V shared memory
};

// Sets no_new_privs and installs the filter on the calling thread. False when
// the kernel refused (errno set); nothing changed then.
bool FilterSystemCalls(const CallRules& rules);

}  // namespace vek::confine
