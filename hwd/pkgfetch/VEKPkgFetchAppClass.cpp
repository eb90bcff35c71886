#include "hwd/pkgfetch/VEKPkgFetchAppClass.h"

#include "foundation/core/Confinement.h"
#include "foundation/core/FloorPaths.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "hwd/pkgfetch/UnpackedTree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The weakest non-degrading level: the highest nice value.
constexpr int k_iWeakestNice = 19;

void _Out(const std::string& text) { VEKHalAppClass::DebugString(text.c_str()); }

void _Err(const std::string& text) { VEKHalAppClass::ErrorString(text.c_str()); }

const char* const k_pszInstall = "VEKPkgFetchAppClass::nInstallAndUpdate| ";

}  // namespace

VEKPkgFetchAppClass::VEKPkgFetchAppClass() : VEKHalAppClass(g_eHalNoEventLog, g_eHalWithParser) {}

void VEKPkgFetchAppClass::_Acknowledge()
{
    if (SendText(m_pCurrentAck) < 0)
        _Out("Failed to ack-NexoData to YMR.");
}

int VEKPkgFetchAppClass::Run()
{
    setpriority(PRIO_PROCESS, 0, k_iWeakestNice);
    // A temporary folder left in the packages' folder by a daemon that ended
    // during an installation is removed at start.
    PkgDistribution packages;
    if (packages.OpenFolder(vek::k_szPackagesFolder).empty() && packages.valid())
        _RemoveTemporaryFolder(packages);
    for (;;) {
        const std::string text = ReceiveCommand();
        m_iCommandCode = ParseCommand(text.c_str());
        _Acknowledge();

        switch (m_iCommandCode) {
        case k_iPkgFetchCommand:
            _Out(" Installation Invoked ");
            nInstallAndUpdate();
            if (m_iExitStatus != 0)
                std::exit(m_iExitStatus);
            break;
        case k_iRemoteDelCommand:
            _Out("Uninstalling ");
            nDeleteFiles();
            break;
        case k_iRemoteQuitCommand: _Out("Quit !"); std::exit(1);
        case k_iUnknownCommand: _Out(" Error "); std::exit(1);
        default: _Out("unexpected command " + std::to_string(m_iCommandCode)); break;
        }
    }
}

int VEKPkgFetchAppClass::ParseCommand(const char* pszCommandString)
{
    _Out(std::string("ORG pszCommandString: ") + pszCommandString);
    char szText[k_iTextSize] = {};
    std::strncpy(szText, pszCommandString, k_iTextSize - 1);
    m_prsr->ParserStr(szText);

    m_pszCommand[0] = '\0';
    const char* pszWord = m_prsr->ParserGetNextSymbol(" ,");
    if (pszWord != nullptr)
        std::snprintf(m_pszCommand, k_iCommandSize, "%s", pszWord);

    m_pszParams[0] = '\0';
    if (pszWord != nullptr) {
        const char* pszRest = m_prsr->ParserGetNextSymbol("");
        if (pszRest != nullptr)
            std::snprintf(m_pszParams, k_iParamsSize, "%s", pszRest);
    }
    _Out(std::string(" m_pszParams: ") + m_pszParams);
    return pszWord != nullptr ? IsAKnownCommand(m_pszCommand) : k_iUnknownCommand;
}

int VEKPkgFetchAppClass::IsAKnownCommand(const char* pszCommand) const
{
    return vek::CommandId(k_aPkgFetchCommands, pszCommand, k_iUnknownCommand);
}

bool VEKPkgFetchAppClass::IsPlainFileName(const char* pszName)
{
    // A name in the current folder that no program takes for an option.
    return pszName != nullptr && pszName[0] != '-' && namecheck::IsPlainFileName(pszName) &&
           !namecheck::HasControlCharacter(pszName);
}

bool VEKPkgFetchAppClass::IsPackageName(const char* pszName)
{
    return pszName != nullptr && namecheck::IsPackageName(pszName);
}

int VEKPkgFetchAppClass::_RunCommand(const std::vector<std::string>& argv, const vek::HandedFds& handed)
{
    return vek::RunProgram(argv, handed);
}

int VEKPkgFetchAppClass::_Unpack(int iTar, int iFolder)
{
    // tar runs under rules of its own, narrower than the daemon's: it reads
    // what the daemon may read and runs only the system's programs, and it
    // writes, makes and removes only beneath the unpacking folder, where it
    // makes no device, FIFO or socket. Whatever it reads in the archive,
    // nothing it does reaches any further.
    using vek::confine::Reach;
    std::vector<vek::confine::Allowance> allowances = {{"/", Reach::Read},
                                                       {"/proc/self/fd/" + std::to_string(iFolder), Reach::ReadWrite}};
    for (const char* pszFolder : vek::k_apszSystemProgramFolders)
        allowances.push_back({pszFolder, Reach::ReadRun});
    // Whatever owners and modes the archive names, what tar makes is the
    // daemon's, without set-user or set-group bits, and writable by the
    // owner alone.
    const mode_t previous = umask(k_iUnpackMask);
    vek::HandedFds handed;
    const int iTarStatus = vek::RunNarrowedProgram(
        {"tar", "-x", "--no-same-owner", "--no-same-permissions", "-f", handed.Hand(iTar)}, handed, allowances);
    umask(previous);
    return iTarStatus;
}

int VEKPkgFetchAppClass::nInstallAndUpdate()
{
    _RemoveCheckpoint();

    // The daemon's own folder, held open to return to.
    const vek::UniqueFd origin(vek::OpenFolder(vek::WorkingFolder()));
    if (!origin.valid()) {
        _Err(std::string(k_pszInstall) + "getcwd(): " + std::strerror(errno));
        m_iExitStatus = k_iExitNoFolder;
        return k_iInstallFailed;
    }
    bool bReport = false;
    const int iResult = _InstallNamedDistribution(bReport);
    if (m_iExitStatus != 0)
        return iResult;
    // Back in the daemon's own folder before the outcome is reported, so
    // whoever reads the report finds the daemon as it will stay.
    if (fchdir(origin.get()) != 0)
        _Err("Can not changeback to original directory ");
    if (bReport)
        _Report(iResult);
    return iResult;
}

void VEKPkgFetchAppClass::_RemoveCheckpoint()
{
    std::string leaf;
    const vek::UniqueFd folder(vek::OpenParentFolder(vek::FixedPath(k_szCheckpoint), leaf));
    if (folder.valid())
        unlinkat(folder.get(), leaf.c_str(), 0);
}

int VEKPkgFetchAppClass::_InstallNamedDistribution(bool& rbReport)
{
    m_prsr->ParserStr(m_pszParams);
    const char* pszFolder = m_prsr->ParserGetNextSymbol(" ");
    if (pszFolder == nullptr) {
        _Err(std::string(k_pszInstall) + "Unable to get patch install directory");
        return k_iInstallFailed;
    }
    const std::string folder = pszFolder;
    _Out("Distribution Dir " + folder);
    if (!vek::CleanFolder::Check(folder)) {
        _Err(std::string(k_pszInstall) + "Refusing distribution dir " + folder +
             ": not an absolute path without \"..\"");
        return k_iInstallFailed;
    }

    rbReport = true;
    const char* pszTar = m_prsr->ParserGetNextSymbol(" ");
    if (pszTar == nullptr) {
        _Err(std::string(k_pszInstall) + "Unable to get tarfile name");
        return k_iInstallFailed;
    }
    if (!IsPlainFileName(pszTar)) {
        _Err(std::string(k_pszInstall) + "Refusing tarfile name " + pszTar);
        return k_iInstallFailed;
    }
    const std::string tarFile = pszTar;
    _Out("pFilename " + tarFile);
    _Out(" Changing working directory to " + folder);
    // Nothing is touched before the folder and the tar file passed their
    // checks: a refusal or a folder that cannot be entered needs no clean-up.
    PkgDistribution distribution;
    const std::string refusal = distribution.OpenFolder(folder);
    if (!refusal.empty()) {
        rbReport = false;
        _Err(std::string(k_pszInstall) + "Refusing distribution dir " + folder + ": " + refusal);
        return k_iInstallFailed;
    }
    if (!distribution.valid() || !distribution.EnterFolder()) {
        rbReport = false;
        _Err(std::string(k_pszInstall) + "Cannot change to dir " + folder);
        return k_iInstallFailed;
    }
    const std::string tarRefusal = distribution.TakeTarFile(tarFile);
    if (!tarRefusal.empty()) {
        _Err(std::string(k_pszInstall) + "Refusing tarfile " + tarFile + ": " + tarRefusal);
        return k_iInstallFailed;
    }
    return _InstallTarFile(folder, tarFile, distribution);
}

int VEKPkgFetchAppClass::_InstallTarFile(const std::string& folder, const std::string& tarFile,
                                         PkgDistribution& distribution)
{
    bool bTmpDirMade = false;
    const int iResult = _UnpackAndInstall(tarFile, distribution, bTmpDirMade);
    return _CleanUp(folder, distribution, bTmpDirMade) ? iResult : k_iInstallFailed;
}

bool VEKPkgFetchAppClass::_CleanUp(const std::string& folder, const PkgDistribution& distribution, bool bTmpDirMade)
{
    if (!distribution.EnterFolder()) {
        _Err("Cannot change dir to " + folder);
        m_iExitStatus = k_iExitLostFolder;
        return false;
    }
    const bool bRemoved = !bTmpDirMade || _RemoveTemporaryFolder(distribution);
    distribution.DeleteTarFileLeft();
    return bRemoved;
}

bool VEKPkgFetchAppClass::_RemoveTemporaryFolder(const PkgDistribution& distribution)
{
    const std::string why = distribution.RemoveTemporaryFolder();
    if (!why.empty())
        _Err(std::string(" Cannot remove directory ") + k_szTmpDir + ": " + why);
    return why.empty();
}

int VEKPkgFetchAppClass::_UnpackAndInstall(const std::string& tarFile, PkgDistribution& distribution,
                                           bool& rbTmpDirMade)
{
    // Each package is unpacked into a folder of its own, never into what an
    // earlier one left: whatever is at the temporary folder's name goes
    // first, and a leftover that cannot be removed refuses the package.
    _RemoveTemporaryFolder(distribution);
    const int iMade = distribution.MakeTemporaryFolder();
    if (iMade != 0) {
        _Err(std::string(" Cannot create directory ") + k_szTmpDir);
        if (iMade == EEXIST)
            _Err(std::string("directory ") + k_szTmpDir + " already exists");
        return k_iInstallFailed;
    }
    _Out(std::string("Created directory ") + k_szTmpDir);
    rbTmpDirMade = true;

    if (!distribution.MoveTarFileIn())
        return k_iInstallFailed;

    _Out(std::string("changing working dir to ") + k_szTmpDir);
    if (!distribution.EnterTemporaryFolder()) {
        _Err("Cannot Change directory");
        return k_iInstallFailed;
    }

    // tar is handed the moved file, open, not its name, which could be
    // swapped meanwhile; the archive is first read and judged through the
    // same file. A distribution that did not unpack cleanly is not
    // installed.
    vek::UniqueFd tar(distribution.OpenTarFile());
    if (!tar.valid()) {
        _Err("Error in untarring the file");
        return k_iInstallFailed;
    }
    if (const std::string why = distribution.CheckTarFile(tar.get()); !why.empty()) {
        _Err(std::string(k_pszInstall) + "Refusing tarfile " + tarFile + ": " + why);
        return k_iInstallFailed;
    }
    _Out("Untarring the file " + tarFile);
    const int iTar = _Unpack(tar.get(), distribution.TemporaryFolder());
    if (iTar != 0) {
        _Err(iTar < 0 ? "Error in untarring the file"
                      : "Error in untarring the file: tar ended with status " + std::to_string(iTar));
        return k_iInstallFailed;
    }
    if (!distribution.TarFileUnchanged(tar.get())) {
        _Err(std::string(k_pszInstall) + "Refusing tarfile " + tarFile + ": it changed while it was unpacked");
        return k_iInstallFailed;
    }
    tar.reset();  // the installer gets the folder alone
    distribution.DeleteMovedTarFile();
    // Only what tar made counts, however it read the archive.
    if (const std::string why = UnpackedTree::Check(distribution.TemporaryFolder()); !why.empty()) {
        _Err(std::string(k_pszInstall) + "Refusing tarfile " + tarFile + ": " + why);
        return k_iInstallFailed;
    }

    // The installer is handed the temporary folder that was checked and
    // entered, as an open descriptor, not by a name that could be swapped.
    vek::HandedFds handed;
    const int iInst = distribution.TemporaryFolder() >= 0
                          ? _RunCommand({"inst", "-A", "-f", handed.Hand(distribution.TemporaryFolder())}, handed)
                          : -1;
    if (iInst != 0) {
        _Err(iInst < 0 ? "Error during installation "
                       : "Error during installation: inst ended with status " + std::to_string(iInst));
        return k_iInstallFailed;
    }
    return k_iInstalled;
}

void VEKPkgFetchAppClass::_Report(int iResult)
{
    if (iResult != k_iInstalled) {
        _Err("");
        _Err("PKGF had errors.  ExitVal=1");
    } else {
        _Out("");
        _Out("PKGF Completed Successfully.");
    }
}

int VEKPkgFetchAppClass::nDeleteFiles()
{
    m_prsr->ParserStr(m_pszParams);
    const char* pszPackage = m_prsr->ParserGetNextSymbol(" ");
    if (pszPackage == nullptr) {
        _Err("Unable to get package to uninstall");
        return 0;
    }
    const std::string package = pszPackage;
    if (!IsPackageName(package.c_str())) {
        _Err("Refusing package name " + package);
        return 0;
    }
    _Out("");
    _Out("Uninstalling " + package);
    _RunCommand({"versions", "remove", package});
    return 1;
}
