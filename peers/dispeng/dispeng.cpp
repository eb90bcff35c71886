// dispeng: stand-in for the external display engine that vrodov starts and
// drives over its local text protocol.
//
//   dispeng -playback [service-or-port [log-file [command-log]]]
//
// Defaults: the service "dovrik-server" (port 0 takes a free one), the log
// "/usr/tmp/dovrik_log" and the command log "/usr/tmp/dispeng_commands.log"
// (under VEK_ROOT when it is set). Once it listens on loopback it prints
// "LISTEN <port>" and writes its ready line, holding "msgqid:" and its pid,
// into the log. It serves one connection at a time, splits the command
// stream by the protocol's grammar and writes every command as one line of
// the command log (line feed as <LF>, carriage return as <CR>, other
// unprintable bytes as <HH>). Replies: "*\r\n" to every command, then
// "C\r\n" after the cue ("ARUN\\") and the stop (READY) and, after the
// play time, after the start (DONE); "?\r\n" to anything else.
//
// Misbehaviour for tests, by command number (counted from 1 over the
// engine's life) in VEK_DISPENG_FAULTS, comma-separated N:KIND:
//   silent      no reply at all          garbage   "X\r\n" as the only reply
//   split       each reply in two writes joined    all replies in one write
//   close       the connection closed    delay=MS  MS before the first reply
//   late=MS     the second reply MS after the first (in place of the
//               play time or the READY pause)
// VEK_DISPENG_PLAY_MS is the play time of a started sequence (200).
#include "foundation/core/Confinement.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/core/VekServices.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Fault {
    std::string kind;
    long lMillis = 0;
};

std::map<long, Fault> ReadFaults()
{
    std::map<long, Fault> faults;
    const char* pszText = std::getenv("VEK_DISPENG_FAULTS");
    std::string text = pszText != nullptr ? pszText : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        Fault fault;
        fault.kind = item.substr(colon + 1);
        const size_t equals = fault.kind.find('=');
        if (equals != std::string::npos) {
            fault.lMillis = std::atol(fault.kind.c_str() + equals + 1);
            fault.kind.erase(equals);
        }
        faults[std::atol(item.c_str())] = fault;
    }
    return faults;
}

void Sleep(long lMillis) { std::this_thread::sleep_for(std::chrono::milliseconds(lMillis)); }

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Escaped(const std::string& command)
{
    std::string out;
    for (unsigned char c : command) {
        if (c == '\n')
            out += "<LF>";
        else if (c == '\r')
            out += "<CR>";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char sz[8];
            std::snprintf(sz, sizeof sz, "<%02X>", c);
            out += sz;
        }
    }
    return out;
}

bool StartsWith(const std::string& text, const char* pszPrefix) { return text.rfind(pszPrefix, 0) == 0; }

// The length of the first whole command in the buffer, or 0 when it has
// not all arrived: "M\" runs to the next backslash; "ASSQ\", "ALSQ\" and
// "ARUN\" to two backslashes; "Y\&" to "&\\"; anything else is a
// super-sequence line up to its line feed.
size_t CommandLength(const std::string& buffer)
{
    size_t end = std::string::npos;
    size_t extra = 0;
    if (StartsWith(buffer, "M\\")) {
        end = buffer.find('\\', 2);
        extra = 1;
    } else if (StartsWith(buffer, "ASSQ\\") || StartsWith(buffer, "ALSQ\\") || StartsWith(buffer, "ARUN\\")) {
        end = buffer.find("\\\\", 4);
        extra = 2;
    } else if (StartsWith(buffer, "Y\\&")) {
        end = buffer.find("&\\\\", 3);
        extra = 3;
    } else {
        end = buffer.find('\n');
        extra = 1;
    }
    return end == std::string::npos ? 0 : end + extra;
}

// A log opened for appending, made when missing; nullptr when it cannot be.
FILE* OpenLog(const vek::DiskPath& path)
{
    return vek::StreamOver(vek::OpenOwnFile(path, O_WRONLY | O_APPEND, 0644), "a");
}

class Engine {
public:
    Engine(vek::DiskPath commandLog, long lPlayMillis)
        : m_commandLog(std::move(commandLog)), m_lPlayMillis(lPlayMillis), m_faults(ReadFaults())
    {
    }

    // Serves one connection to its end.
    void Serve(int fd)
    {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<size_t>(n));
            for (size_t length; (length = CommandLength(buffer)) != 0;) {
                const std::string command = buffer.substr(0, length);
                buffer.erase(0, length);
                if (!_Answer(fd, command))
                    return;
            }
        }
    }

private:
    void _Log(const std::string& line)
    {
        if (FILE* pFile = OpenLog(m_commandLog)) {
            std::fprintf(pFile, "%s\n", line.c_str());
            std::fclose(pFile);
        }
    }

    // Replies to one command; false when the connection is to be closed.
    bool _Answer(int fd, const std::string& command)
    {
        ++m_lCount;
        _Log(Escaped(command));
        std::printf("COMMAND %ld %s\n", m_lCount, Escaped(command).c_str());
        std::fflush(stdout);

        std::vector<std::string> replies{"*\r\n"};
        long lPause = 0;
        const bool bKnown = StartsWith(command, "ASSQ\\-clear\\\\") || StartsWith(command, "M\\") ||
                            command == "ALSQ\\\\" || command == "ARUN\\\\" || StartsWith(command, "Y\\&") ||
                            command.back() == '\n';
        if (command == "ARUN\\\\" || command == "Y\\&\\0xFF6B&\\\\") {
            replies.push_back("C\r\n");
            lPause = 20;
        } else if (command == "Y\\&\\0xff8d&\\\\") {
            replies.push_back("C\r\n");
            lPause = m_lPlayMillis;
        } else if (!bKnown) {
            replies = {"?\r\n"};
        }

        const auto found = m_faults.find(m_lCount);
        const Fault fault = found != m_faults.end() ? found->second : Fault();
        if (fault.kind == "silent")
            return true;
        if (fault.kind == "close")
            return false;
        if (fault.kind == "garbage")
            replies = {"X\r\n"};
        if (fault.kind == "delay")
            Sleep(fault.lMillis);
        if (fault.kind == "late")
            lPause = fault.lMillis;
        if (fault.kind == "joined") {
            Sleep(lPause);
            std::string all;
            for (const std::string& reply : replies)
                all += reply;
            return WriteAll(fd, all);
        }
        for (size_t i = 0; i < replies.size(); ++i) {
            if (i > 0)
                Sleep(lPause);
            if (fault.kind == "split") {
                if (!WriteAll(fd, replies[i].substr(0, 1)))
                    return false;
                Sleep(50);
                if (!WriteAll(fd, replies[i].substr(1)))
                    return false;
            } else if (!WriteAll(fd, replies[i])) {
                return false;
            }
            std::printf("REPLY %ld %s\n", m_lCount, Escaped(replies[i]).c_str());
            std::fflush(stdout);
        }
        return true;
    }

    vek::DiskPath m_commandLog;
    long m_lPlayMillis;
    std::map<long, Fault> m_faults;
    long m_lCount = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true});
    std::signal(SIGPIPE, SIG_IGN);
    int iArg = 1;
    if (iArg < argc && std::strcmp(argv[iArg], "-playback") == 0)
        ++iArg;
    const char* pszService = iArg < argc ? argv[iArg++] : "dovrik-server";
    const vek::DiskPath log = iArg < argc ? vek::CommandLinePath(argv[iArg++]) : vek::FixedPath("/usr/tmp/dovrik_log");
    const vek::DiskPath commandLog =
        iArg < argc ? vek::CommandLinePath(argv[iArg++]) : vek::FixedPath("/usr/tmp/dispeng_commands.log");
    const char* pszPlay = std::getenv("VEK_DISPENG_PLAY_MS");
    const long lPlayMillis = pszPlay != nullptr ? std::atol(pszPlay) : 200;

    const int iPort = vek::LookupServicePort(pszService, "tcp");
    if (iPort < 0) {
        std::fprintf(stderr, "dispeng: unknown service %s\n", pszService);
        return 1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int iOne = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof iOne);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(iPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t iSize = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &iSize) != 0) {
        std::fprintf(stderr, "dispeng: cannot listen on %s: %s\n", pszService, std::strerror(errno));
        return 1;
    }
    std::printf("LISTEN %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    if (FILE* pLog = OpenLog(log)) {
        std::fprintf(pLog, "dispeng: playback ready, msgqid: %d\n", static_cast<int>(::getpid()));
        std::fclose(pLog);
    }

    Engine engine(commandLog, lPlayMillis);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        engine.Serve(fd);
        ::close(fd);
    }
}
