// A package distribution as a PKGFETCH command names it: a distribution
// folder and a tar file in it. The folder is a system path from outside,
// placed under the unit's root; it is opened once, must lie inside the root
// with its links resolved and must be none of the unit's own folders (the
// rule clips folders follow). The tar file must be a plain file with one
// link directly in that folder. Every later act (entering the folder, making
// and entering the temporary folder, moving the tar file into it, deleting
// it) goes through the descriptors opened by the checks, so nothing renamed
// or linked on the way afterwards is reached.
#pragma once

#include "foundation/core/PlainFiles.h"

#include <string>
#include <sys/stat.h>

class PkgDistribution {
public:
    // The temporary folder made in the distribution folder.
    static constexpr const char* k_szTemporaryFolder = "PKGF_Tmp_Dir";

    // Opens the distribution folder named by the system path folder. When
    // it is refused, why (an empty text when it was accepted or could not
    // be opened: valid() tells).
    std::string OpenFolder(const std::string& folder);
    bool valid() const { return m_folder.valid(); }
    // Makes the distribution folder the working folder; false on failure.
    bool EnterFolder() const;

    // Takes the tar file of this name in the distribution folder. When it is
    // refused, why; empty when it was taken.
    std::string TakeTarFile(const std::string& name);

    // Removes the temporary folder from the distribution folder, whatever
    // is in it and whatever its modes (TreeRemoval): why it is not all
    // gone, or an empty text.
    std::string RemoveTemporaryFolder() const;
    // Makes the temporary folder (owner only) in the distribution folder:
    // 0, or the errno of the failure (EEXIST when something is there).
    int MakeTemporaryFolder() const;
    // Moves the tar file into the temporary folder under its name; false
    // when the temporary folder is not a folder of its own (a link there is
    // not followed) or the file at the name is no longer the one taken.
    bool MoveTarFileIn();
    // Makes the temporary folder the working folder; false on failure.
    bool EnterTemporaryFolder() const;
    // Deletes the moved tar file from the temporary folder; false when it
    // could not be deleted.
    bool DeleteMovedTarFile() const;
    // Deletes the tar file from the distribution folder when it is still
    // there, the file that was taken.
    void DeleteTarFileLeft() const;
    // The temporary folder's descriptor (it stays this object's), for
    // handing a started program the folder; -1 before the move.
    int TemporaryFolder() const { return m_temporary.get(); }
    // A descriptor of the moved tar file, for handing a started program the
    // file: opened in the temporary folder without following a link or
    // waiting on a FIFO, and only while it is still the file taken; invalid
    // otherwise.
    vek::UniqueFd OpenTarFile() const;

    // Reads and judges the moved tar file, open as iTar, against the room
    // of the temporary folder's file system (see TarArchive): why it is
    // refused, or an empty text.
    std::string CheckTarFile(int iTar);
    // True when the open tar file still has the size and times it had when
    // it was judged.
    bool TarFileUnchanged(int iTar) const;

private:
    // True when the entry name in the open folder is the file taken.
    bool _IsTarFile(int iFolder) const;
    // True when the status is the file taken's.
    bool _IsTaken(const struct stat& st) const;

    vek::UniqueFd m_folder;
    vek::UniqueFd m_temporary;
    std::string m_tarName;
    struct stat m_tar {};
    struct stat m_judged {};
};
