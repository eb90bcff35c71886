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
//   lets every user in, which no file rule covers;
// - the kernel's keyrings (add_key, request_key, keyctl), which hold the
//   keys of a user and of named sessions across processes;
// - what no program of the unit uses and each opens a door of its own:
//   io_uring (setup, enter, register), userfaultfd, perf_event_open, bpf,
//   personality and memfd_secret;
// - every call made under another architecture than the machine's own
//   (on x86-64 the 32-bit calls through int 0x80 and the x32 calls),
//   whatever its number: every program of the unit is built for the
//   machine's own.
// Each is refused with an error (EPERM; ENOSYS for clone3), never by ending
// the process. The filter holds for the calling thread, the threads it
// starts afterwards and every program they start (a child cannot lift it),
// so it is set before any thread starts.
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
