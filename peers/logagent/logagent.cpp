// Stand-in for the unit's remote-console log agent. It serves the console
// service on loopback, accepts any number of daemon connections and writes
// every length-framed text they send to its log, one line per message (a
// trailing line end is dropped; line ends inside a text are written as \n).
// For tests it can drop every connection after a number of messages.
//
//   logagent [-p port|service] [-l logfile] [-d count]
//
// Defaults: the service "vekc" and the log "logagent.log". Port 0 takes a
// free port. The port in use is printed on standard output at start.

#include "foundation/core/Confinement.h"
#include "foundation/core/FdOutStream.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekServices.h"
#include "peers/stop/StopSignals.h"
#include "platform/bytes/ByteOrder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int k_iMaxMessage = 512;

struct Client {
    int iFd;
    std::string pending;  // bytes not yet making a whole message
    long lMessages = 0;
};

struct Options {
    std::string service = "vekc";
    std::string logFile = "logagent.log";
    long lDropAfter = 0;  // 0: never
};

[[noreturn]] void _Usage(const char* pszProgram)
{
    std::fprintf(stderr, "Usage: %s [-p port|service] [-l logfile] [-d count]\n", pszProgram);
    std::exit(1);
}

Options _ParseOptions(int argc, char** argv)
{
    Options options;
    int iOption;
    while ((iOption = getopt(argc, argv, "p:l:d:")) != -1) {
        switch (iOption) {
        case 'p': options.service = optarg; break;
        case 'l': options.logFile = optarg; break;
        case 'd': {
            char* pszEnd = nullptr;
            options.lDropAfter = std::strtol(optarg, &pszEnd, 10);
            if (pszEnd == optarg || *pszEnd != '\0' || options.lDropAfter < 0)
                _Usage(argv[0]);
            break;
        }
        default: _Usage(argv[0]);
        }
    }
    if (optind != argc)
        _Usage(argv[0]);
    return options;
}

int _Listen(const std::string& service, int& iPortOut)
{
    // "0" asks the system for a free port; anything else is a port or a service name.
    const int iPort = service == "0" ? 0 : vek::LookupServicePort(service.c_str(), "tcp");
    if (iPort < 0) {
        std::fprintf(stderr, "logagent: unknown service %s\n", service.c_str());
        return -1;
    }
    const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iFd < 0)
        return -1;
    const int iOn = 1;
    setsockopt(iFd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(iPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(iFd, 16) != 0 ||
        getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "logagent: cannot listen on port %d: %s\n", iPort, std::strerror(errno));
        close(iFd);
        return -1;
    }
    iPortOut = ntohs(address.sin_port);
    return iFd;
}

std::string _AsLine(const std::string& text)
{
    std::string body = text;
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    std::string line;
    for (char c : body) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    return line + "\n";
}

// Takes the whole messages out of a client's pending bytes. False when the
// client sent a length no console message can have.
bool _TakeMessages(Client& client, vek::FdOutStream& log, const Options& options)
{
    for (;;) {
        if (client.pending.size() < 2)
            return true;
        const auto* p = reinterpret_cast<const unsigned char*>(client.pending.data());
        const int iLength = static_cast<int16_t>(byteorder::GetBe16(p));
        if (iLength < 0 || iLength > k_iMaxMessage) {
            std::printf("logagent: bad message length %d, connection dropped\n", iLength);
            std::fflush(stdout);
            return false;
        }
        if (client.pending.size() < 2 + static_cast<size_t>(iLength))
            return true;
        log << _AsLine(client.pending.substr(2, static_cast<size_t>(iLength)));
        log.flush();
        client.pending.erase(0, 2 + static_cast<size_t>(iLength));
        if (options.lDropAfter > 0 && ++client.lMessages >= options.lDropAfter) {
            std::printf("logagent: dropping a connection after %ld messages\n", client.lMessages);
            std::fflush(stdout);
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true});
    const Options options = _ParseOptions(argc, argv);
    const peers::StopSignals stop;

    vek::FdOutStream log;
    log.Attach(vek::OpenOwnFile(vek::CommandLinePath(options.logFile), O_WRONLY | O_APPEND, 0644));
    if (!log.is_open()) {
        std::fprintf(stderr, "logagent: cannot open log %s\n", options.logFile.c_str());
        return 1;
    }
    int iPort = 0;
    const int iListenFd = _Listen(options.service, iPort);
    if (iListenFd < 0)
        return 1;
    std::printf("logagent: listening on port %d\n", iPort);
    std::fflush(stdout);

    std::vector<Client> clients;
    while (!stop.Requested()) {
        std::vector<pollfd> waits{{iListenFd, POLLIN, 0}};
        for (const Client& client : clients)
            waits.push_back({client.iFd, POLLIN, 0});
        if (stop.Wait(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (waits[0].revents & POLLIN) {
            const int iFd = accept4(iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (iFd >= 0)
                clients.push_back(Client{iFd, {}, 0});
        }
        for (size_t i = 1; i < waits.size(); ++i) {
            if (waits[i].revents == 0)
                continue;
            Client& client = clients[i - 1];
            char buffer[4096];
            const ssize_t n = read(client.iFd, buffer, sizeof(buffer));
            bool bKeep = n > 0;
            if (bKeep) {
                client.pending.append(buffer, static_cast<size_t>(n));
                bKeep = _TakeMessages(client, log, options);
            }
            if (!bKeep) {
                close(client.iFd);
                client.iFd = -1;
            }
        }
        std::vector<Client> open;
        for (Client& client : clients)
            if (client.iFd >= 0)
                open.push_back(std::move(client));
        clients.swap(open);
    }
    for (const Client& client : clients)
        close(client.iFd);
    close(iListenFd);
    return 0;
}
