// A command's record writes as one group of the calling thread (the kit's
// BeginWriteGroup and EndWriteGroup, IsamKit.h): from the group's making to
// Finish(), the thread's writes on each record file are kept in one
// transaction, committed every quarter of a second or so of writing (so that
// other writers never wait long) and when the group finishes, each commit on
// the disk before it returns. So a command costs a few syncs however many
// records it writes, readers see its records together, and a power cut loses
// at most what it wrote since its last commit. A command says it is done (its
// line, its requests) only after Finish() answered.
#pragma once

class WriteGroup {
public:
    WriteGroup();
    // Finishes the group when Finish() was not called.
    ~WriteGroup();
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;

    // Ends the group: k_iDbOk once every write of it is on the disk, or
    // k_iDbNotFound (the record layer's failed write) when a commit of it
    // failed or a failure lost writes of it. A second call answers the
    // first's result.
    int Finish();

    // Commits what the calling thread's group holds so far, before the thread
    // waits for something else (another program), so that no other writer
    // waits meanwhile; the group goes on. A failed commit is answered by the
    // group's Finish().
    static void LetOtherWritersIn();

    // True while the calling thread is in a group (its writers' turns kept
    // from call to call).
    static bool Open();

private:
    bool m_bFinished = false;
    int m_iResult = 0;
};
