// Keeps a process alive when a file it has mapped shared is cut short under
// it. A page of a shared mapping past the end of its file faults with SIGBUS,
// which ends the process: a lock file or a record file truncated by anyone
// while processes of the unit have it mapped would end all of them at their
// next read or write of it. The guard knows the mappings of the files it was
// given; a SIGBUS inside one maps zeros over that mapping in its place, with
// its protection (the process's view of the file is lost, and the kit
// refuses the file from then on) and the faulting access goes on. A SIGBUS anywhere else goes to whatever
// handled it before.
#pragma once

namespace isam {

class MappingGuard {
public:
    // Guards the mapping of the open file fd made last (found among the
    // process's mappings by the file's device and inode).
    explicit MappingGuard(int fd);
    ~MappingGuard();
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    bool Guarded() const { return m_iSlot >= 0; }
    // True once a fault in the mapping replaced it with zeros.
    bool Lost() const;
    // The start of the guarded mapping (the file's first byte), or null.
    unsigned char* Mapping() const;

private:
    int m_iSlot = -1;
};

}  // namespace isam
