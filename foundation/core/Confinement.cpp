#include "foundation/core/Confinement.h"

#include "foundation/core/VekPaths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VEK_PROGRAMS_FOLDER
#error "VEK_PROGRAMS_FOLDER names the folder the unit's programs were built in"
#endif

namespace vek {

namespace {

using confine::Allowance;
using confine::Reach;

// Read and started: the system's programs and the libraries they load.
constexpr const char* k_apszSystemPrograms[] = {"/usr", "/lib", "/lib64", "/bin", "/sbin", VEK_PROGRAMS_FOLDER};
// Read: what the C library, the X and GL libraries and the font library read
// by themselves. (The zone folder and the fonts lie under /usr.)
constexpr const char* k_apszSystemFiles[] = {"/etc/ld.so.cache",   "/etc/localtime", "/etc/timezone",
                                             "/etc/nsswitch.conf", "/etc/services",  "/etc/protocols",
                                             "/etc/hosts",         "/etc/host.conf", "/etc/resolv.conf",
                                             "/etc/gai.conf",      "/etc/passwd",    "/etc/group",
                                             "/etc/fonts",         "/proc",          "/sys/devices/system/cpu",
                                             "/dev/zero",          "/dev/urandom",   "/dev/random"};
// Read and written: the null device and the pseudo-terminals.
constexpr const char* k_apszDevices[] = {"/dev/null", "/dev/ptmx", "/dev/pts"};

std::string _Setting(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? pszValue : "";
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

// An output a setting names: made when missing (a file empty, a folder
// with nothing in it), as the program would make it, so the rule can hold
// this one name and nothing beside it.
void _MakeOutput(const std::string& path, bool bFolder)
{
    if (bFolder)
        mkdir(path.c_str(), 0755);
    else {
        const int iFd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (iFd >= 0)
            close(iFd);
    }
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

bool _Exists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
// The folder of the address sanitizer's reports ("log_path=DIR/asan").
std::string _SanitizerReports()
{
    const std::string options = _Setting("ASAN_OPTIONS");
    const size_t iStart = options.find("log_path=");
    if (iStart == std::string::npos)
        return "";
    const std::string path = options.substr(iStart + 9, options.find(':', iStart) - iStart - 9);
    const size_t iSlash = path.rfind('/');
    return iSlash == std::string::npos ? "." : path.substr(0, iSlash);
}
#endif

std::vector<std::string> _ReadCommandLine()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    for (size_t iStart = 0; iStart < text.size();) {
        const size_t iEnd = text.find('\0', iStart);
        args.push_back(text.substr(iStart, iEnd - iStart));
        if (iEnd == std::string::npos)
            break;
        iStart = iEnd + 1;
    }
    return args;
}

}  // namespace

std::vector<Allowance> ProgramAllowances(const std::vector<std::string>& commandLine)
{
    std::vector<Allowance> allowances;
    allowances.push_back({RootFolder().str(), Reach::All});
    for (const char* pszPath : k_apszSystemPrograms)
        allowances.push_back({pszPath, Reach::ReadRun});
    for (const char* pszPath : k_apszSystemFiles)
        allowances.push_back({pszPath, Reach::Read});
    for (const char* pszPath : k_apszDevices)
        allowances.push_back({pszPath, Reach::ReadWrite});
    for (const std::string& name : _NamedOnCommandLine(commandLine))
        if (_Exists(name))
            allowances.push_back({name, Reach::Read});
    for (const char* pszVariable : {"VEK_SERVICES", "XAUTHORITY"})
        if (const std::string file = _Setting(pszVariable); !file.empty())
            allowances.push_back({file, Reach::Read});
    for (const std::string& file : _MediaFiles(_Setting("VEK_VIDEO_IN"), "raw:"))
        allowances.push_back({file, Reach::Read});
    for (const std::string& file : _MediaFiles(_Setting("VEK_AUDIO_IN"), "wav:"))
        allowances.push_back({file, Reach::Read});
    for (const auto& [variable, kind] :
         {std::pair{"VEK_VIDEO_OUT", "raw:"}, std::pair{"VEK_VIDEO_OUT", "png:"}, std::pair{"VEK_AUDIO_OUT", "wav:"}})
        for (const std::string& file : _MediaFiles(_Setting(variable), kind)) {
            _MakeOutput(file, std::strcmp(kind, "png:") == 0);
            allowances.push_back({file, Reach::ReadWrite});
        }
#if defined(__SANITIZE_ADDRESS__)
    if (const std::string reports = _SanitizerReports(); !reports.empty())
        allowances.push_back({reports, Reach::ReadWrite});
#endif
    return allowances;
}

void ConfineProgram()
{
    static std::atomic<bool> s_bDone{false};
    if (s_bDone.exchange(true))
        return;
    // Mesa keeps its compiled shaders under the home folder: not on a unit.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    const std::vector<std::string> commandLine = _ReadCommandLine();
    const std::string program = commandLine.empty() ? "program" : commandLine[0].substr(commandLine[0].rfind('/') + 1);
    switch (confine::RestrictSelf(ProgramAllowances(commandLine))) {
    case confine::Outcome::Confined: break;
    case confine::Outcome::NoLandlock:
        std::fprintf(stderr, "%s: the kernel offers no Landlock; running unconfined\n", program.c_str());
        break;
    case confine::Outcome::Failed:
        std::fprintf(stderr, "%s: the kernel refused the Landlock rules (%s); running unconfined\n", program.c_str(),
                     std::strerror(errno));
        break;
    }
}

}  // namespace vek
