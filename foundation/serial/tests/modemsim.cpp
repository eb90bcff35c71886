// modemsim: a modem on a pseudo terminal, for the serial-line tests. The
// line side is the slave of a new pseudo terminal, reachable through a
// symbolic link; the far side, once a call is connected, is this program's
// standard input and output.
//
// modemsim -l <link> -n <phone> [-s <connect speed>] [-r <command log>]
//
// In command mode it takes lines ending in a carriage return, echoes what it
// receives (until ATE0) and answers "AT", "ATZ", "ATE0", "ATE1" with OK,
// "ATD<phone>" or "ATDT<phone>" with "CONNECT <speed>" (then data mode) or
// "NO CARRIER" for another number (and then hangs the line up, so a chat
// script waiting for CONNECT fails at once), and anything else with ERROR. Each
// command line goes to the command log. In data mode bytes from the line go
// to standard output and bytes from standard input to the line, until
// standard input ends. "READY" is printed once the link is in place.
#include "foundation/serial/tests/LinkTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using linktest::PutBytes;

struct Modem {
    std::string sPhone;
    std::string sSpeed = "9600";
    FILE* pLog = nullptr;
    bool bEcho = true;
    bool bConnected = false;
    bool bHungUp = false;
    std::string sLine;

    // The answer to one command line.
    std::string Answer(std::string command)
    {
        const size_t uiStart = command.find_first_not_of(" \n");
        command = uiStart == std::string::npos ? "" : command.substr(uiStart);
        if (pLog != nullptr) {
            std::fprintf(pLog, "%s\n", command.c_str());
            std::fflush(pLog);
        }
        if (command.empty())
            return "";
        if (command == "AT" || command == "ATZ")
            return "\r\nOK\r\n";
        if (command == "ATE0" || command == "ATE1") {
            bEcho = command == "ATE1";
            return "\r\nOK\r\n";
        }
        if (command.compare(0, 3, "ATD") == 0) {
            std::string number = command.substr(3);
            if (!number.empty() && (number[0] == 'T' || number[0] == 'P'))
                number.erase(0, 1);
            if (number != sPhone) {
                bHungUp = true;
                return "\r\nNO CARRIER\r\n";
            }
            bConnected = true;
            return "\r\nCONNECT " + sSpeed + "\r\n";
        }
        return "\r\nERROR\r\n";
    }

    // Bytes from the line: commands until connected, then the far side's.
    void FromLine(int master, const char* pcBytes, size_t uiCount)
    {
        for (size_t i = 0; i < uiCount; ++i) {
            if (bConnected) {
                PutBytes(1, std::string(pcBytes + i, uiCount - i));
                return;
            }
            const char c = pcBytes[i];
            if (bEcho)
                PutBytes(master, std::string(1, c));
            if (c != '\r') {
                sLine += c;
                continue;
            }
            PutBytes(master, Answer(sLine));
            sLine.clear();
            if (bHungUp)
                return;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Modem modem;
    std::string link;
    int iOption;
    while ((iOption = getopt(argc, argv, "l:n:s:r:")) != -1) {
        switch (iOption) {
        case 'l': link = optarg; break;
        case 'n': modem.sPhone = optarg; break;
        case 's': modem.sSpeed = optarg; break;
        case 'r':
            modem.pLog = std::fopen(optarg, "a");
            if (modem.pLog == nullptr) {
                std::perror(optarg);
                return 1;
            }
            break;
        default:
            std::fprintf(stderr, "usage: modemsim -l <link> -n <phone> [-s <speed>] [-r <command log>]\n");
            return 2;
        }
    }
    if (link.empty() || modem.sPhone.empty()) {
        std::fprintf(stderr, "usage: modemsim -l <link> -n <phone> [-s <speed>] [-r <command log>]\n");
        return 2;
    }
    int master = -1;
    int slave = -1;
    char acSlave[256];
    if (openpty(&master, &slave, acSlave, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    // The slave stays open here, so the line keeps working while the
    // program under test opens and closes it.
    termios attributes;
    tcgetattr(slave, &attributes);
    cfmakeraw(&attributes);
    tcsetattr(slave, TCSANOW, &attributes);
    unlink(link.c_str());
    if (symlink(acSlave, link.c_str()) != 0) {
        std::perror(link.c_str());
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);

    bool bInputOpen = true;
    for (;;) {
        pollfd entries[2] = {{master, POLLIN, 0}, {0, POLLIN, 0}};
        const int iWatched = (modem.bConnected && bInputOpen) ? 2 : 1;
        if (poll(entries, nfds_t(iWatched), -1) < 0)
            break;
        if (entries[0].revents & POLLIN) {
            char acBuf[512];
            const ssize_t iRead = read(master, acBuf, sizeof(acBuf));
            if (iRead <= 0)
                break;
            modem.FromLine(master, acBuf, size_t(iRead));
            if (modem.bHungUp)
                break;
        }
        if (iWatched == 2 && (entries[1].revents & (POLLIN | POLLHUP))) {
            char acBuf[512];
            const ssize_t iRead = read(0, acBuf, sizeof(acBuf));
            if (iRead <= 0)
                break;  // the far side hung up
            PutBytes(master, std::string(acBuf, size_t(iRead)));
        }
    }
    unlink(link.c_str());
    close(master);
    close(slave);
    return 0;
}
