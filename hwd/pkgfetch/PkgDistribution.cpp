/*
 * Takes a package's tar file from a distribution folder into a temporary folder beneath it, and
 * recognises the file at each step by device and inode, not by name. OpenFolder comes first, then
 * TakeTarFile, which records that identity. MakeTemporaryFolder has to precede MoveTarFileIn,
 * which opens the descriptor that the later calls on the temporary folder use. CheckTarFile keeps
 * the status that TarFileUnchanged compares with.
 */
#include "hwd/pkgfetch/PkgDistribution.h"

#include "foundation/core/VekPaths.h"
#include "hwd/pkgfetch/TarArchive.h"
#include "hwd/pkgfetch/TreeRemoval.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The flags a folder entry is opened with: a link there is not followed.
constexpr int k_iFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string PkgDistribution::OpenFolder(const std::string& folder)
{
    // Closed before the path is checked, so a refused path leaves valid() false instead of an
    // earlier folder open.
    m_folder.reset();
    const auto name = vek::CleanFolder::Check(folder);
    if (!name)
        return "not an absolute path without \"..\"";
    std::string refusal;
    m_folder.reset(vek::OpenCleanFolder(*name, refusal));
    return refusal;
}

bool PkgDistribution::EnterFolder() const { return fchdir(m_folder.get()) == 0; }

std::string PkgDistribution::TakeTarFile(const std::string& name)
{
    // Opened without following a link or waiting on a FIFO; only a plain
    // file is kept. A file with a second name is someone else's as well.
    const vek::UniqueFd tar(vek::OpenPlainFileAt(m_folder.get(), name, O_RDONLY));
    if (!tar.valid())
        return errno == ENOENT ? "no such file" : "not a plain file";
    if (fstat(tar.get(), &m_tar) != 0 || m_tar.st_nlink != 1)
        return "not a plain file with one link";
    m_tarName = name;
    return std::string();
}

std::string PkgDistribution::RemoveTemporaryFolder() const
{
    return TreeRemoval::Remove(m_folder.get(), k_szTemporaryFolder);
}

int PkgDistribution::MakeTemporaryFolder() const
{
    return mkdirat(m_folder.get(), k_szTemporaryFolder, 0700) == 0 ? 0 : errno;
}

bool PkgDistribution::MoveTarFileIn()
{
    m_temporary.reset(openat(m_folder.get(), k_szTemporaryFolder, k_iFolderFlags));
    // A rename keeps the inode, so the same identity test works on both sides of the move.
    if (!m_temporary.valid() || !_IsTarFile(m_folder.get()) ||
        renameat(m_folder.get(), m_tarName.c_str(), m_temporary.get(), m_tarName.c_str()) != 0)
        return false;
    // Swapped between the look and the move: what was moved is not unpacked.
    return _IsTarFile(m_temporary.get());
}

bool PkgDistribution::EnterTemporaryFolder() const { return fchdir(m_temporary.get()) == 0; }

bool PkgDistribution::DeleteMovedTarFile() const
{
    return unlinkat(m_temporary.get(), m_tarName.c_str(), 0) == 0;
}

void PkgDistribution::DeleteTarFileLeft() const
{
    if (_IsTarFile(m_folder.get()))
        unlinkat(m_folder.get(), m_tarName.c_str(), 0);
}

vek::UniqueFd PkgDistribution::OpenTarFile() const
{
    vek::UniqueFd tar(vek::OpenPlainFileAt(m_temporary.get(), m_tarName, O_RDONLY));
    struct stat opened {};
    // Compares the status of the opened descriptor, so a name swapped after the open changes
    // nothing.
    if (!tar.valid() || fstat(tar.get(), &opened) != 0 || !_IsTaken(opened))
        return vek::UniqueFd();
    return tar;
}

std::string PkgDistribution::CheckTarFile(int iTar)
{
    // Recorded before the headers are read, so a write during the reading shows up in
    // TarFileUnchanged.
    if (fstat(iTar, &m_judged) != 0 || !_IsTaken(m_judged))
        return "not the file taken";
    // When the room cannot be told it is 0 bytes, and even one empty file, counted as 4096, is
    // refused.
    return TarArchive::Check(iTar, TarArchive::RoomOf(m_temporary.get()));
}

bool PkgDistribution::TarFileUnchanged(int iTar) const
{
    struct stat now {};
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    // The ctime also moves when a writer sets the old mtime back.
    return fstat(iTar, &now) == 0 && _IsTaken(now) && now.st_size == m_judged.st_size &&
           same(now.st_mtim, m_judged.st_mtim) && same(now.st_ctim, m_judged.st_ctim);
}

bool PkgDistribution::_IsTarFile(int iFolder) const
{
    struct stat here {};
    return fstatat(iFolder, m_tarName.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0 && _IsTaken(here);
}

bool PkgDistribution::_IsTaken(const struct stat& st) const
{
    // Inode numbers are unique only within one file system, hence both fields.
    return st.st_dev == m_tar.st_dev && st.st_ino == m_tar.st_ino;
}
