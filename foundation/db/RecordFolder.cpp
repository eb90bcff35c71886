/*
 * Turns each ending into a name relative to one folder descriptor, opened once by the constructor,
 * so the calls on one object reach the same directory. Without that folder, tests and renames
 * answer false and removals do nothing.
 */
#include "foundation/db/RecordFolder.h"

#include "foundation/core/VekPaths.h"
#include "platform/isam/IsamKit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

RecordFolder::RecordFolder(const std::string& recordFile)
    : m_folder(vek::OpenParentFolder(vek::OwnFilePath(recordFile), m_leaf))
{
}

bool RecordFolder::Has(const std::string& ending) const
{
    struct stat st {};
    // The link itself is examined, so one whose target is gone still counts as present.
    return m_folder.valid() && fstatat(m_folder.get(), Beside(ending).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void RecordFolder::Remove(const std::string& ending) const
{
    if (!m_folder.valid())
        return;
    unlinkat(m_folder.get(), Beside(ending).c_str(), 0);
    RemoveLockFileOf(ending);
    unlinkat(m_folder.get(), Beside(ending + k_szEarlierReaderTableEnding).c_str(), 0);
}

void RecordFolder::RemoveLockFileOf(const std::string& ending) const
{
    if (m_folder.valid())
        unlinkat(m_folder.get(), Beside(ending + k_szLockFileEnding).c_str(), 0);
}

// The folder is synced after the rename: a record file made anew is on the
// disk under its name once its making returns.
bool RecordFolder::Rename(const std::string& from, const std::string& to) const
{
    return m_folder.valid() &&
           renameat(m_folder.get(), Beside(from).c_str(), m_folder.get(), Beside(to).c_str()) == 0 &&
           fsync(m_folder.get()) == 0;
}

bool RecordFolder::Exchange(const std::string& a, const std::string& b) const
{
    // The exchange needs both names to exist and leaves neither absent at any moment; a plain
    // rename would drop what stood at b.
    return m_folder.valid() &&
           renameat2(m_folder.get(), Beside(a).c_str(), m_folder.get(), Beside(b).c_str(), RENAME_EXCHANGE) == 0 &&
           fsync(m_folder.get()) == 0;
}
