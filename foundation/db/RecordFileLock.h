// Makes creating, opening and removing a record file one step among the
// processes (and threads) that share it: an exclusive flock on the lock file
// "N.lock" beside the record file N, held while the object lives. Without it
// one process could open the files another is still making, or make them over
// the files another has just made and begun to fill.
#pragma once

#include "foundation/db/RecordFolder.h"

#include <string>

class RecordFileLock {
public:
    // Waits for the lock on the lock file in the record file's open folder
    // (which must outlive the lock). Where no lock file can be made (a
    // missing or read-only folder) there is nothing to create either, and
    // the step goes on without the lock; so it does where something that is
    // not a plain file stands at the lock file's name.
    explicit RecordFileLock(const RecordFolder& folder);
    ~RecordFileLock();
    RecordFileLock(const RecordFileLock&) = delete;
    RecordFileLock& operator=(const RecordFileLock&) = delete;

    // Removes the lock file together with its record file; a process that
    // was waiting for it then takes the lock file made after it.
    void RemoveFile();

private:
    const RecordFolder& m_folder;
    std::string m_name;
    int m_fd = -1;
};
