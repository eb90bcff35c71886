#include "hwd/pkgfetch/VEKPkgFetchAppClass.h"

#include "foundation/core/NameCheck.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"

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

void _ReturnTo(const char* pszFolder)
{
    if (chdir(pszFolder) != 0)
        _Err(std::string("Can not changeback to original directory ") + pszFolder);
}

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

bool VEKPkgFetchAppClass::IsDistributionFolder(const char* pszFolder)
{
    // Absolute: the installer is started from inside the temporary folder.
    return pszFolder != nullptr && namecheck::IsCleanAbsolutePath(pszFolder);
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

int VEKPkgFetchAppClass::_RunCommand(const std::vector<std::string>& argv) { return vek::RunProgram(argv); }

// Clean-up after the steps that follow entering the distribution folder:
// back into that folder, the temporary folder removed when it was made or
// found, and a tar file that was not unpacked deleted. A failure to go back
// leaves the daemon unable to go on.
class VEKPkgFetchAppClass::_CleanUp {
public:
    _CleanUp(VEKPkgFetchAppClass& fetch, const std::string& folder, const std::string& tarFile)
        : m_fetch(fetch), m_folder(folder), m_tarFile(tarFile)
    {
    }
    ~_CleanUp()
    {
        if (chdir(m_folder.c_str()) != 0) {
            _Err("Cannot change dir to " + m_folder);
            m_fetch.m_iExitStatus = k_iExitLostFolder;
            return;
        }
        if (bTmpDirMade && _RunCommand({"rm", "-r", "-f", k_szTmpDir}) < 0)
            _Err(" Cannot remove directory ");
        if (!bTarDeleted)
            unlink(m_tarFile.c_str());
    }
    _CleanUp(const _CleanUp&) = delete;
    _CleanUp& operator=(const _CleanUp&) = delete;

    bool bTmpDirMade = false;
    bool bTarDeleted = false;

private:
    VEKPkgFetchAppClass& m_fetch;
    const std::string& m_folder;
    const std::string& m_tarFile;
};

int VEKPkgFetchAppClass::nInstallAndUpdate()
{
    unlink(vek::FixedPath(k_szCheckpoint).c_str());

    char szOrigin[k_iFolderSize];
    if (getcwd(szOrigin, sizeof szOrigin) == nullptr) {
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
    _ReturnTo(szOrigin);
    if (bReport)
        _Report(iResult);
    return iResult;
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
    if (!IsDistributionFolder(folder.c_str())) {
        _Err(std::string(k_pszInstall) + "Refusing distribution dir " + folder);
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
    if (chdir(folder.c_str()) != 0) {
        // Nothing was touched: no clean-up and no summary.
        rbReport = false;
        _Err(std::string(k_pszInstall) + "Cannot change to dir " + folder);
        return k_iInstallFailed;
    }
    return _InstallTarFile(folder, tarFile);
}

int VEKPkgFetchAppClass::_InstallTarFile(const std::string& folder, const std::string& tarFile)
{
    _CleanUp cleanUp(*this, folder, tarFile);

    if (_RunCommand({"rm", "-r", "-f", k_szTmpDir}) < 0)
        _Err(" Cannot remove directory ");
    if (mkdir(k_szTmpDir, 0700) == 0) {
        _Out(std::string("Created directory ") + k_szTmpDir);
    } else {
        const int iError = errno;
        _Err(std::string(" Cannot create directory ") + k_szTmpDir);
        if (iError != EEXIST)
            return k_iInstallFailed;
        _Err(std::string("directory ") + k_szTmpDir + " already exists");
    }
    cleanUp.bTmpDirMade = true;

    // Only a plain file is unpacked: a link would unpack whatever it points at.
    struct stat status {};
    if (lstat(tarFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        _Err(std::string(k_pszInstall) + "Not a plain file " + tarFile);
        return k_iInstallFailed;
    }
    if (rename(tarFile.c_str(), (std::string(k_szTmpDir) + "/" + tarFile).c_str()) != 0)
        return k_iInstallFailed;

    _Out(std::string("changing working dir to ") + k_szTmpDir);
    if (chdir(k_szTmpDir) != 0) {
        _Err("Cannot Change directory");
        return k_iInstallFailed;
    }

    _Out("Untarring the file " + tarFile);
    // A distribution that did not unpack cleanly is not installed.
    const int iTar = _RunCommand({"tar", "-xf", tarFile});
    if (iTar != 0) {
        _Err(iTar < 0 ? "Error in untarring the file"
                      : "Error in untarring the file: tar ended with status " + std::to_string(iTar));
        return k_iInstallFailed;
    }
    unlink(tarFile.c_str());
    cleanUp.bTarDeleted = true;

    const int iInst = _RunCommand({"inst", "-A", "-f", folder + "/" + k_szTmpDir});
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
