/*
 * Gives the tests their surroundings: scratch folders, child processes, and whole-file reading and
 * writing, with netpbm pictures on top. Tools and scripts start through Spawn and end in Wait,
 * which folds failures to start and ends by signal into -1. The file helpers build on ReadFile and
 * WriteFile, so ProbeStream, for example, runs a tool into a scratch file and then parses that
 * text. Reading and writing of pictures share the sample order of Picture: top row first, channels
 * interleaved.
 */
#include "platform/testsupport/TestSupport.h"

#include "platform/bytes/ByteOrder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <spawn.h>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawn hands this on to its children, so variables set with setenv, such as TempDir's, reach the
// tools.
extern char** environ;

namespace imagetest {

TempDir::TempDir()
{
    // An empty TMPDIR counts as unset; otherwise the folder would be made at the root of the file
    // system.
    const char* pszBase = std::getenv("TMPDIR");
    std::string strTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/imageio.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
    // own ending zero.
    std::vector<char> acName(strTemplate.begin(), strTemplate.end());
    acName.push_back('\0');
    if (mkdtemp(acName.data()) == nullptr)
        std::abort();
    m_strPath = acName.data();
    // ImageMagick keeps any scratch files of the tools it runs here too.
    setenv("MAGICK_TEMPORARY_PATH", m_strPath.c_str(), 1);
}

TempDir::~TempDir()
{
    // The variable belongs to the whole process: when two TempDirs overlap, the first one
    // destroyed unsets it for the other too.
    unsetenv("MAGICK_TEMPORARY_PATH");
    // FTW_DEPTH visits a folder after its contents, since remove fails on a folder that is not
    // empty. FTW_PHYS does not follow symbolic links, so what they point to outside the folder
    // stays.
    nftw(
        m_strPath.c_str(), [](const char* pszPath, const struct stat*, int, struct FTW*) { return remove(pszPath); },
        16, FTW_DEPTH | FTW_PHYS);
}

namespace {

// Debian's interpreter, never one earlier on PATH.
constexpr const char* k_szPython = "/usr/bin/python3";

// Starts a program with the file actions: its process, or -1.
pid_t Spawn(const std::string& strProgram, const std::vector<std::string>& astrArgv,
            const posix_spawn_file_actions_t* pActions)
{
    // The pointers lead into the caller's strings, which must stay unchanged until the spawn
    // returns; the closing null marks the end of the list.
    std::vector<char*> apszArgv;
    for (const std::string& s : astrArgv)
        apszArgv.push_back(const_cast<char*>(s.c_str()));
    apszArgv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, strProgram.c_str(), pActions, nullptr, apszArgv.data(), environ) == 0 ? pid : -1;
}

// Waits for a started program: its exit status, or -1 when it did not start
// or did not exit.
int Wait(pid_t pid)
{
    int iStatus = 0;
    // The test of pid comes first because waitpid(-1) would wait for any child, and so could take
    // the status of another one after a failed start.
    if (pid <= 0 || waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus))
        return -1;
    return WEXITSTATUS(iStatus);
}

}  // namespace

int RunTool(const std::vector<std::string>& astrArgv, const std::string& strStdout, const std::string& strStderr)
{
    if (astrArgv.empty())
        return -1;
    // The program to start is kept apart from astrArgv, so the tool still sees the name it was
    // called by as its argument 0. A name with a slash is used as it is; a bare name missing from
    // /usr/bin is left to the PATH search of posix_spawnp.
    std::string strProgram = astrArgv[0];
    if (strProgram.find('/') == std::string::npos && access(("/usr/bin/" + strProgram).c_str(), X_OK) == 0)
        strProgram = "/usr/bin/" + strProgram;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* pszOut = strStdout.empty() ? "/dev/null" : strStdout.c_str();
    const char* pszErr = strStderr.empty() ? "/dev/null" : strStderr.c_str();
    // With the null device as its input, a tool that reads standard input meets the end at once
    // instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, pszOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, pszErr, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = Spawn(strProgram, astrArgv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return Wait(pid);
}

std::string RunPython(const std::string& strScript, const std::vector<std::string>& astrArgs)
{
    int aiPipe[2];
    // Close-on-exec keeps both pipe ends out of the script; the copy that dup2 puts on descriptor
    // 1 does not carry the flag and stays open.
    if (pipe2(aiPipe, O_CLOEXEC) != 0)
        return "";
    std::vector<std::string> astrArgv = {k_szPython, std::string(VEK_SOURCE_DIR) + "/" + strScript};
    astrArgv.insert(astrArgv.end(), astrArgs.begin(), astrArgs.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, aiPipe[1], 1);
    const pid_t pid = Spawn(k_szPython, astrArgv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(aiPipe[1]);  // the script holds the only writer: its end ends the reading
    std::string strOut;
    char acBuffer[4096];
    ssize_t n;
    // The pipe is emptied before the wait: a script that writes more than the pipe holds would
    // block, and waiting first would then hang both sides. A read broken off by a signal is tried
    // again.
    while ((n = read(aiPipe[0], acBuffer, sizeof acBuffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            strOut.append(acBuffer, static_cast<size_t>(n));
    close(aiPipe[0]);
    // This reaps the process but drops its status, so a script that fails shows up as empty or
    // partial output. After a failed start the pipe has no writer left, and the result is empty.
    Wait(pid);
    while (!strOut.empty() && strOut.back() == '\n')
        strOut.pop_back();
    return strOut;
}

int InChild(const std::function<int()>& body)
{
    // Text still in the stdio buffers would be copied by the fork and could come out twice. The
    // child leaves through _exit, which flushes nothing, so the body must flush what it prints
    // through stdio. The status keeps the low 8 bits: a body that returns 256 reads as 0.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int iStatus = 0;
    if (pid < 0 || waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus))
        return -1;
    return WEXITSTATUS(iStatus);
}

int OpenError(const std::string& strPath, int iFlags)
{
    const int iFd = open(strPath.c_str(), iFlags | O_CLOEXEC, 0644);
    if (iFd < 0)
        return errno;
    close(iFd);
    return 0;
}

void LimitFileSize(long lBytes)
{
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit stLimit {};
    stLimit.rlim_cur = static_cast<rlim_t>(lBytes);
    // The hard limit is lowered too, and a process without privileges cannot raise it again, so
    // the limit lasts for the rest of the process.
    stLimit.rlim_max = static_cast<rlim_t>(lBytes);
    setrlimit(RLIMIT_FSIZE, &stLimit);
}

std::string ReadFile(const std::string& strPath)
{
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<int16_t> ReadSamples(const std::string& strPath)
{
    const std::string bytes = ReadFile(strPath);
    std::vector<int16_t> samples(bytes.size() / 2);
    // The bytes go through uint8_t so that a negative char does not spread its sign into the high
    // byte: FE FF becomes 0xFFFE, which is -2. An odd last byte is left out, so 5 bytes give 2
    // samples.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
    return samples;
}

std::map<std::string, std::string> ProbeStream(const std::string& strMedia, const std::string& strStream,
                                               const std::string& strScratch)
{
    std::map<std::string, std::string> fields;
    if (RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", strStream, "-show_streams", "-of",
                 "default=noprint_wrappers=1", strMedia},
                strScratch) != 0)
        return fields;
    std::istringstream lines(ReadFile(strScratch));
    for (std::string line; std::getline(lines, line);) {
        // The split is at the first equals sign, so a value may contain more of them. Lines
        // without one are passed over, and of a repeated key the last value stays.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

void WriteFile(const std::string& strPath, const std::string& strData)
{
    std::ofstream out(strPath, std::ios::binary);
    out << strData;
}

void WriteBytes(const std::string& strPath, const std::vector<uint8_t>& aucData)
{
    WriteFile(strPath, std::string(aucData.begin(), aucData.end()));
}

namespace {

// Next header token of a netpbm file, skipping comments.
std::string Token(const std::string& s, size_t& nPos)
{
    for (;;) {
        while (nPos < s.size() && std::isspace(static_cast<unsigned char>(s[nPos])))
            ++nPos;
        // A # opens a comment only where a token could begin; inside a token it is an ordinary
        // character. After the comment the loop starts over, as more blanks or another comment may
        // follow.
        if (nPos < s.size() && s[nPos] == '#') {
            while (nPos < s.size() && s[nPos] != '\n')
                ++nPos;
            continue;
        }
        break;
    }
    // At the end of the data this gives an empty token, which is what stops the P7 loop in
    // ReadNetpbm when ENDHDR is missing.
    size_t nStart = nPos;
    while (nPos < s.size() && !std::isspace(static_cast<unsigned char>(s[nPos])))
        ++nPos;
    return s.substr(nStart, nPos - nStart);
}

}  // namespace

bool ReadNetpbm(const std::string& strPath, Picture& st)
{
    std::string s = ReadFile(strPath);
    size_t nPos = 0;
    std::string strMagic = Token(s, nPos);
    if (strMagic == "P5" || strMagic == "P6") {
        st.iWidth = std::atoi(Token(s, nPos).c_str());
        st.iHeight = std::atoi(Token(s, nPos).c_str());
        st.iMaxVal = std::atoi(Token(s, nPos).c_str());
        st.iChannels = strMagic == "P5" ? 1 : 3;
        // Exactly one blank separates the header from the samples. Skipping more would eat samples
        // whose byte happens to be a blank, such as 10 or 32.
        ++nPos;
    } else if (strMagic == "P7") {
        for (std::string t = Token(s, nPos); t != "ENDHDR" && !t.empty(); t = Token(s, nPos)) {
            if (t == "WIDTH")
                st.iWidth = std::atoi(Token(s, nPos).c_str());
            else if (t == "HEIGHT")
                st.iHeight = std::atoi(Token(s, nPos).c_str());
            else if (t == "DEPTH")
                st.iChannels = std::atoi(Token(s, nPos).c_str());
            else if (t == "MAXVAL")
                st.iMaxVal = std::atoi(Token(s, nPos).c_str());
            else if (t == "TUPLTYPE")
                Token(s, nPos);
        }
        ++nPos;
    } else {
        return false;
    }
    size_t nSamples = size_t(st.iWidth) * st.iHeight * st.iChannels;
    int iBytes = st.iMaxVal > 255 ? 2 : 1;
    // The file must hold all the samples that its header claims: 4 x 2 pixels of P6 need 24 bytes
    // at maxval 255 and 48 at 65535. Extra bytes at the end are ignored. When this refuses the
    // file, the sizes in st have already been changed.
    if (st.iWidth <= 0 || st.iHeight <= 0 || s.size() < nPos + nSamples * iBytes)
        return false;
    st.ausSamples.resize(nSamples);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + nPos;
    for (size_t i = 0; i < nSamples; ++i)
        st.ausSamples[i] = iBytes == 1 ? p[i] : byteorder::GetBe16(p + 2 * i);
    return true;
}

void WriteNetpbm(const std::string& strPath, const Picture& st)
{
    std::string strHead;
    if (st.iChannels == 1)
        strHead = "P5\n" + std::to_string(st.iWidth) + " " + std::to_string(st.iHeight) + "\n" +
                  std::to_string(st.iMaxVal) + "\n";
    else if (st.iChannels == 3)
        strHead = "P6\n" + std::to_string(st.iWidth) + " " + std::to_string(st.iHeight) + "\n255\n";
    else
        strHead = "P7\nWIDTH " + std::to_string(st.iWidth) + "\nHEIGHT " + std::to_string(st.iHeight) +
                  "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::string strData = strHead;
    // Each sample is cut to its low byte.
    for (uint16_t us : st.ausSamples)
        strData.push_back(static_cast<char>(us));
    WriteFile(strPath, strData);
}

Picture MakeTestPicture(int iWidth, int iHeight, int iChannels, unsigned uSeed)
{
    Picture st;
    st.iWidth = iWidth;
    st.iHeight = iHeight;
    st.iChannels = iChannels;
    st.ausSamples.resize(size_t(iWidth) * iHeight * iChannels);
    unsigned u = uSeed;
    for (int y = 0; y < iHeight; ++y)
        for (int x = 0; x < iWidth; ++x)
            for (int c = 0; c < iChannels; ++c) {
                // The generator steps for every sample, even where its value goes unused, so the
                // noise at a place depends on the seed and the picture's shape alone. Unsigned
                // arithmetic wraps by definition, which keeps the result the same on every
                // machine.
                u = u * 1103515245u + 12345u;
                // Left part: long runs; middle: short runs; right: noise.
                uint16_t usValue;
                // For a width of 9, columns 0 to 2 hold one value per row and channel, columns 3
                // to 5 change when x / 2 does (so 4 and 5 are equal), and 6 to 8 are noise. The
                // noise uses bits 16 to 23, since the low bits of such a generator repeat after
                // short periods.
                if (x < iWidth / 3)
                    usValue = static_cast<uint16_t>((y * 40 + c * 70) & 0xFF);
                else if (x < 2 * iWidth / 3)
                    usValue = static_cast<uint16_t>(((x / 2) * 30 + c * 11 + y) & 0xFF);
                else
                    usValue = static_cast<uint16_t>((u >> 16) & 0xFF);
                st.ausSamples[(size_t(y) * iWidth + x) * iChannels + c] = usValue;
            }
    return st;
}

}  // namespace imagetest
