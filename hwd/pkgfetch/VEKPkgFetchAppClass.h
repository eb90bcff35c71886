// The remote package installer: registers with YMR, acknowledges each
// command at once and installs a package distribution delivered as a tar
// file ("PKGFETCH folder tarfile"), removes an installed package
// ("REMOTE_DEL name") or ends ("REMOTE_QUIT"). The installation tools are
// started with argument vectors; names from the commands are checked first.
#pragma once

#include "foundation/core/VekFiles.h"
#include "platform/tables/CommandTable.h"
#include "hwd/base/VEKHalAppClass.h"
#include "hwd/pkgfetch/PkgDistribution.h"

#include <string>
#include <sys/types.h>
#include <vector>

inline constexpr const char* k_pszPKGF_CMD = "PKGFETCH";
inline constexpr const char* k_pszRDEL_CMD = "REMOTE_DEL";
inline constexpr const char* k_pszRQUIT_CMD = "REMOTE_QUIT";
inline constexpr const char* k_pszRONAIR_CMD = k_szOnAir;
inline constexpr const char* k_pszROFFAIR_CMD = k_szOffAir;

// The installer's commands; the on-air and off-air words are known and do nothing.
enum PkgFetchCommand : int {
    k_iPkgFetchCommand = 1,
    k_iRemoteDelCommand = 2,
    k_iRemoteQuitCommand = 3,
    k_iOnAirCommand = 4,
    k_iOffAirCommand = 5,
    k_iUnknownCommand = -1
};
inline constexpr vek::Command<PkgFetchCommand> k_aPkgFetchCommands[] = {{k_iPkgFetchCommand, k_pszPKGF_CMD},
                                                                        {k_iRemoteDelCommand, k_pszRDEL_CMD},
                                                                        {k_iRemoteQuitCommand, k_pszRQUIT_CMD},
                                                                        {k_iOnAirCommand, k_pszRONAIR_CMD},
                                                                        {k_iOffAirCommand, k_pszROFFAIR_CMD}};

class VEKPkgFetchAppClass : public VEKHalAppClass {
public:
    static constexpr const char* k_szTmpDir = PkgDistribution::k_szTemporaryFolder;
    static constexpr char k_szCheckpoint[] = "/var/inst/.checkpoint";
    static constexpr int k_iTextSize = 2048;
    // Results of an installation.
    static constexpr int k_iInstalled = 0;
    static constexpr int k_iInstallFailed = 1;
    // Exit statuses of a daemon that lost its way during an installation:
    // its own folder unknown, or the distribution folder gone during clean-up.
    static constexpr int k_iExitNoFolder = 2;
    static constexpr int k_iExitLostFolder = 1;
    // The file-mode mask tar unpacks under: nothing writable by others.
    static constexpr mode_t k_iUnpackMask = 022;

    VEKPkgFetchAppClass();
    ~VEKPkgFetchAppClass() override = default;

    // Removes the temporary folder left in the packages' folder, then runs
    // the command loop; does not return.
    int Run() override;
    // Sets m_pszParams; the command's id, -1 when unknown.
    int ParseCommand(const char* pszCommandString);
    int IsAKnownCommand(const char* pszCommand) const;
    // k_iInstalled on success, k_iInstallFailed after a failure; a daemon
    // that cannot go on is left with its exit status in m_iExitStatus.
    int nInstallAndUpdate();
    // 1 when the removal was started, 0 without a usable package name.
    int nDeleteFiles();

    // Checks of names taken from commands.
    static bool IsPlainFileName(const char* pszName);
    static bool IsPackageName(const char* pszName);

private:
    void _Acknowledge();
    // Starts argv[0] (found on PATH) with the argument vector and the
    // descriptors handed, and waits for it: its exit status, 128 + the
    // signal that ended it, or -1 when it could not be started.
    static int _RunCommand(const std::vector<std::string>& argv, const vek::HandedFds& handed = vek::HandedFds());
    // Unpacks the open tar file into the working folder, the open folder
    // iFolder, with tar, as _RunCommand gives its status.
    static int _Unpack(int iTar, int iFolder);
    // Removes the installer's checkpoint of an interrupted session.
    static void _RemoveCheckpoint();
    // The steps of an installation: the names taken from the parameters,
    // the distribution folder and the tar file checked and the folder
    // entered, then the tar file moved into the temporary folder, unpacked
    // and installed from there.
    // rbReport: the installation got far enough to report its outcome.
    int _InstallNamedDistribution(bool& rbReport);
    int _InstallTarFile(const std::string& folder, const std::string& tarFile, PkgDistribution& distribution);
    // rbTmpDirMade: the temporary folder was made (and is to be removed).
    int _UnpackAndInstall(const std::string& tarFile, PkgDistribution& distribution, bool& rbTmpDirMade);
    // Clean-up after the steps that follow entering the distribution
    // folder: back into that folder, the temporary folder removed when it
    // was made, and a tar file that was not moved deleted. False when the
    // temporary folder is left, or when the distribution folder is gone
    // (which leaves the daemon unable to go on: m_iExitStatus).
    bool _CleanUp(const std::string& folder, const PkgDistribution& distribution, bool bTmpDirMade);
    // Removes the distribution's temporary folder, whatever tar made in it;
    // a failure is reported, and false.
    static bool _RemoveTemporaryFolder(const PkgDistribution& distribution);
    // Prints the closing lines of an installation's outcome.
    static void _Report(int iResult);

    // Nonzero once an installation left the daemon unable to go on.
    int m_iExitStatus = 0;
};
