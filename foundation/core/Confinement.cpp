#include "foundation/core/Confinement.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "platform/confine/Capabilities.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef VEK_PROGRAMS_FOLDER
#error "VEK_PROGRAMS_FOLDER names the folder the unit's programs were built in"
#endif

namespace vek {

namespace {

using confine::Allowance;
using confine::Reach;

// The settings that name a file to read.
constexpr const char* k_apszReadSettings[] = {"VEK_SERVICES", "XAUTHORITY"};
// The settings a program's rules are made from.
constexpr const char* k_apszSettings[] = {"VEK_SERVICES",  "XAUTHORITY",    "VEK_VIDEO_IN", "VEK_AUDIO_IN",
                                          "VEK_VIDEO_OUT", "VEK_AUDIO_OUT", "DISPLAY",      "ASAN_OPTIONS"};
// The X server's TCP ports begin here, one for each display number.
constexpr int k_iFirstXPort = 6000;

// The command line main was given, kept by the C library's start before
// main runs (it hands argc and argv to the functions of .init_array).
int g_iArgc = 0;
char** g_ppszArgv = nullptr;

void _KeepCommandLine(int iArgc, char** ppszArgv, char**)
{
    g_iArgc = iArgc;
    g_ppszArgv = ppszArgv;
}

__attribute__((section(".init_array"), used)) void (*const g_pKeepCommandLine)(int, char**, char**) = _KeepCommandLine;

std::string _Setting(const ProgramStart& start, const char* pszName)
{
    const auto found = start.settings.find(pszName);
    return found != start.settings.end() ? found->second : "";
}

// The file of a media setting's items ("raw:FILE,png:DIR/every=N") of the
// given kind, with the picture sinks' "/every=N" left off.
std::vector<std::string> _MediaFiles(const std::string& setting, const std::string& kind)
{
    std::vector<std::string> files;
    size_t iStart = 0;
    while (iStart <= setting.size()) {
        size_t iEnd = setting.find(',', iStart);
        if (iEnd == std::string::npos)
            iEnd = setting.size();
        const std::string item = setting.substr(iStart, iEnd - iStart);
        if (item.size() > kind.size() && item.compare(0, kind.size(), kind) == 0) {
            std::string file = item.substr(kind.size());
            const size_t iEvery = file.rfind("/every=");
            if (kind == "png:" && iEvery != std::string::npos)
                file.erase(iEvery);
            files.push_back(file);
        }
        // A raw source's script ("script:live:N,black:M") is no file.
        iStart = iEnd + 1;
    }
    return files;
}

// The texts of a command line that may name a file: each argument, and
// the text after a one-letter option ("-fEvEr.log").
std::vector<std::string> _NamedOnCommandLine(const std::vector<std::string>& commandLine)
{
    std::vector<std::string> names;
    for (size_t i = 1; i < commandLine.size(); ++i) {
        const std::string& arg = commandLine[i];
        if (arg.empty())
            continue;
        names.push_back(arg);
        if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-')
            names.push_back(arg.substr(2));
    }
    return names;
}

// A path of the unit under the root.
std::string _UnderRoot(const std::string& root, const char* pszPath) { return root == "/" ? pszPath : root + pszPath; }

// The X display's TCP port when DISPLAY names a host ("host:N.S"); none for
// a display reached by a local socket (":N", "unix:N", "/path:N").
std::optional<uint16_t> _XDisplayPort(const std::string& display)
{
    const size_t iColon = display.rfind(':');
    if (iColon == std::string::npos || iColon == 0 || display[0] == '/' || display.compare(0, iColon, "unix") == 0)
        return std::nullopt;
    const int iNumber = std::atoi(display.c_str() + iColon + 1);
    if (iNumber < 0 || k_iFirstXPort + iNumber > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(k_iFirstXPort + iNumber);
}

#if defined(__SANITIZE_ADDRESS__)
// The folder of the address sanitizer's reports ("log_path=DIR/asan").
std::string _SanitizerReports(const std::string& options)
{
    const size_t iStart = options.find("log_path=");
    if (iStart == std::string::npos)
        return "";
    const std::string path = options.substr(iStart + 9, options.find(':', iStart) - iStart - 9);
    const size_t iSlash = path.rfind('/');
    return iSlash == std::string::npos ? "." : path.substr(0, iSlash);
}
#endif

std::vector<std::string> _CommandLine()
{
    std::vector<std::string> args;
    for (int i = 0; i < g_iArgc && g_ppszArgv != nullptr && g_ppszArgv[i] != nullptr; ++i)
        args.emplace_back(g_ppszArgv[i]);
    return args;
}

// A serial line's device: a serial port, a USB serial adapter or modem, or
// a pseudo-terminal (a line's stand-in in a test or a local run), by its
// device numbers, wherever the device folder it lies in is mounted.
bool _IsSerialLine(const struct stat& st)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    const unsigned int uMajor = major(st.st_rdev);
    // (Major 4 below 64 is the machine's own consoles.)
    return (uMajor == 4 && minor(st.st_rdev) >= 64) || (uMajor >= 136 && uMajor <= 143) || uMajor == 166 ||
           uMajor == 188;
}

// The serial lines that the entries of the root's device folder lead to.
std::vector<std::string> _SerialLines()
{
    std::vector<std::string> lines;
    const int iFolder = OpenFolder(FixedPath("/dev"));
    DIR* pFolder = iFolder >= 0 ? fdopendir(iFolder) : nullptr;
    if (pFolder == nullptr) {
        if (iFolder >= 0)
            close(iFolder);
        return lines;
    }
    while (const dirent* pEntry = readdir(pFolder)) {
        const UniqueFd line(openat(dirfd(pFolder), pEntry->d_name, O_PATH | O_CLOEXEC));
        char acTarget[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(line.get());
        const ssize_t iLength = line.valid() ? readlink(link.c_str(), acTarget, sizeof acTarget - 1) : -1;
        if (iLength <= 0)
            continue;
        const std::string target(acTarget, static_cast<size_t>(iLength));
        struct stat st {};
        if (fstat(line.get(), &st) == 0 && _IsSerialLine(st))
            lines.push_back(target);
    }
    closedir(pFolder);
    return lines;
}

}  // namespace

ProgramRules MakeProgramRules(const ProgramStart& start, const ProgramNeeds& needs)
{
    ProgramRules made;
    std::vector<Allowance>& paths = made.rules.paths;
    if (start.root == "/")
        for (const UnitFolder& folder : k_UnitFolders)
            paths.push_back({folder.pszPath, folder.reach});
    else
        paths.push_back({start.root, Reach::ReadWriteSockets});
    for (const char* pszFolder : k_apszProgramFolders)
        paths.push_back({_UnderRoot(start.root, pszFolder), Reach::ReadRun});
    for (const char* pszPath : k_apszSystemProgramFolders)
        paths.push_back({pszPath, Reach::ReadRun});
    paths.push_back({VEK_PROGRAMS_FOLDER, Reach::ReadRun});
    for (const char* pszPath : k_apszSystemFiles)
        paths.push_back({pszPath, Reach::Read});
    for (const char* pszPath : k_apszDevices)
        paths.push_back({pszPath, Reach::ReadWrite});
    bool bAllOfProc = needs.bStopsOthers || needs.bStartsPrograms;
#if defined(__SANITIZE_ADDRESS__)
    bAllOfProc = true;
    if (const std::string reports = _SanitizerReports(_Setting(start, "ASAN_OPTIONS")); !reports.empty())
        paths.push_back({reports, Reach::ReadWrite});
#endif
    paths.push_back({bAllOfProc ? std::string(k_szProcessEntries)
                                : std::string(k_szProcessEntries) + "/" + std::to_string(start.pid),
                     Reach::Read});
    if (needs.bSerialLines)
        for (const std::string& line : start.serialLines)
            paths.push_back({line, Reach::ReadWrite});
    for (const std::string& name : _NamedOnCommandLine(start.commandLine))
        paths.push_back({name, Reach::ReadFile});
    for (const char* pszSetting : k_apszReadSettings)
        if (const std::string file = _Setting(start, pszSetting); !file.empty())
            paths.push_back({file, Reach::ReadFile});
    for (const std::string& file : _MediaFiles(_Setting(start, "VEK_VIDEO_IN"), "raw:"))
        paths.push_back({file, Reach::Read});
    for (const std::string& file : _MediaFiles(_Setting(start, "VEK_AUDIO_IN"), "wav:"))
        paths.push_back({file, Reach::Read});
    for (const auto& [pszSetting, pszKind] :
         {std::pair{"VEK_VIDEO_OUT", "raw:"}, std::pair{"VEK_VIDEO_OUT", "png:"}, std::pair{"VEK_AUDIO_OUT", "wav:"}})
        for (const std::string& file : _MediaFiles(_Setting(start, pszSetting), pszKind)) {
            made.outputs.push_back({file, std::strcmp(pszKind, "png:") == 0});
            paths.push_back({file, Reach::ReadWrite});
        }

    if (!needs.bNetwork) {
        made.rules.tcp.emplace();
        if (const auto port = _XDisplayPort(_Setting(start, "DISPLAY")))
            made.rules.tcp->push_back({*port, false});
    }
    made.rules.bScopeSignals = !needs.bStopsOthers;
    made.rules.bScopeAbstractSockets = !needs.bXDisplay;

    made.calls.bSharedMemory = needs.bXDisplay;
    made.calls.bSemaphores = needs.bRunSemaphore;

    if (needs.bNetwork)
        made.capabilities.push_back(CAP_NET_BIND_SERVICE);
    if (needs.bRealTime)
        made.capabilities.insert(made.capabilities.end(), {CAP_SYS_NICE, CAP_IPC_LOCK});
    if (needs.bReboots)
        made.capabilities.push_back(CAP_SYS_BOOT);
    return made;
}

void MakeMissingOutputs(const std::vector<ProgramOutput>& outputs)
{
    for (const ProgramOutput& output : outputs)
        if (output.bFolder)
            mkdir(output.path.c_str(), 0755);
        else {
            // Made and closed again; one that cannot be made is the program's to report.
            const UniqueFd file(
                open(output.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
        }
}

void ConfineProgram(const ProgramNeeds& needs)
{
    static std::atomic<bool> s_bDone{false};
    if (s_bDone.exchange(true))
        return;
    // Mesa keeps its compiled shaders under the home folder: not on a unit.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    ProgramStart start;
    start.commandLine = _CommandLine();
    start.root = RootFolder().str();
    start.pid = getpid();
    for (const char* pszSetting : k_apszSettings)
        if (const char* pszValue = std::getenv(pszSetting))
            start.settings[pszSetting] = pszValue;
    if (needs.bSerialLines)
        start.serialLines = _SerialLines();
    const ProgramRules rules = MakeProgramRules(start, needs);
    MakeMissingOutputs(rules.outputs);

    const std::string program =
        start.commandLine.empty() ? "program" : start.commandLine[0].substr(start.commandLine[0].rfind('/') + 1);
    switch (confine::RestrictSelf(rules.rules)) {
    case confine::Outcome::Confined: break;
    case confine::Outcome::NoLandlock:
        std::fprintf(stderr, "%s: the kernel offers no Landlock; running unconfined\n", program.c_str());
        break;
    case confine::Outcome::Failed:
        std::fprintf(stderr, "%s: the kernel refused the Landlock rules (%s); running unconfined\n", program.c_str(),
                     std::strerror(errno));
        break;
    }
    // After the rules, whose paths were opened with every right still held.
    if (!confine::KeepOnlyCapabilities(rules.capabilities))
        std::fprintf(stderr, "%s: the kernel refused to drop capabilities (%s)\n", program.c_str(),
                     std::strerror(errno));
    if (!confine::FilterSystemCalls(rules.calls))
        std::fprintf(stderr, "%s: the kernel refused the system-call filter (%s)\n", program.c_str(),
                     std::strerror(errno));
}

}  // namespace vek
