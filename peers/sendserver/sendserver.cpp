// sendserver: stand-in for the unit's local send server, the feed receiver's
// output side. It serves one connection at a time on loopback, takes the
// "DEFRAMER" registration, reassembles every record that follows and logs it
// (select, data type, expiration, length, data), and answers "RA" or "RC".
//
//   sendserver [-p port|service] [-l logfile] [-a RA|RC|NONE] [-c NAME]
//
// Defaults: the service "vek_send_server" when it is known, else port 9000
// ("0" takes a free port, printed as "LISTEN <port>"); the log
// "/zdn/log/sendserver.log" (one that cannot be opened, outside the root
// when VEK_ROOT is set, ends the server with status 1); the answer RA sent after the registration and
// after every record (-a NONE: answers only when told).
//
// -c NAME passes the text of every record received on to the communication
// manager (service "vek_client_ymr") as the command "CALL NAME <text>" for
// the process registered as NAME, so a feed message such as
// "HO /zdn/data/obs.tab" reaches the update daemon. The server registers
// there as "SENDSERVER" when it first has a text to pass (and again after a
// lost connection). A text with a ';' or a control character is not passed:
// the manager would take what follows a ';' for a command of its own. Nor is
// a file transfer's description ("=/zdn/data/obs.tab checksum=... modtime=..."):
// it tells that the feed put a file in place, and the command that names the
// file comes as a message of its own.
//
// Control lines on standard input: "RA" or "RC" (send that answer now),
// "AUTO RA|RC|NONE", "WRONG TARGET" (an RA for another target), "WRONG TEXT"
// (an answer that is neither word), "DROP" (close the connection), "QUIT".
// Without control input the server runs until SIGTERM or SIGINT.
#include "foundation/core/Confinement.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/core/VekServices.h"
#include "foundation/core/NameCheck.h"
#include "foundation/net/DataSocket.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"
#include "peers/log/PeerLog.h"
#include "peers/stop/StopSignals.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* k_szService = "vek_send_server";
constexpr int k_iDefaultPort = 9000;
constexpr const char* k_szManagerHost = "localhost";
constexpr const char* k_szManagerService = "vek_client_ymr";
constexpr const char* k_szManagerName = "SENDSERVER";

[[noreturn]] void _Usage(const char* pszProgram)
{
    std::fprintf(stderr, "Usage: %s [-p port|service] [-l logfile] [-a RA|RC|NONE] [-c NAME]\n", pszProgram);
    std::exit(1);
}

// Printable form of a record's data: texts as they are, other bytes as \xNN.
std::string Escaped(const unsigned char* pucData, unsigned uiLength)
{
    std::string out;
    for (unsigned i = 0; i < uiLength; ++i) {
        const unsigned char c = pucData[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char szHex[8];
            std::snprintf(szHex, sizeof szHex, "\\x%02x", c);
            out += szHex;
        }
    }
    return out;
}

class SendServer {
public:
    SendServer(std::string logFile, std::string autoAnswer, std::string passTo)
        : m_Log("sendserver", std::move(logFile)), m_sAuto(std::move(autoAnswer)), m_sPassTo(std::move(passTo))
    {
    }

    // Opens the log file; false after saying why on standard error.
    bool OpenLog() { return m_Log.Open(); }

    int Open(const char* pszService)
    {
        const int iPort = std::strcmp(pszService, "0") == 0 ? 0 : vek::LookupServicePort(pszService, "tcp");
        if (iPort < 0)
            return -1;
        const int iFd = m_Server.Open("127.0.0.1", iPort);
        if (iFd < 0)
            return -1;
        sockaddr_in address{};
        socklen_t iLen = sizeof address;
        getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &iLen);
        return ntohs(address.sin_port);
    }

    int Run(const peers::StopSignals& stop)
    {
        std::string control;
        int iControlFd = STDIN_FILENO;
        while (!stop.Requested()) {
            // Without control input (it ended) the server runs until a signal.
            std::vector<pollfd> waits{{m_Server.GetSocketFd(), POLLIN, 0}, {iControlFd, POLLIN, 0}};
            if (m_pClient)
                waits.push_back({m_pClient->GetSocketFd(), POLLIN, 0});
            if (stop.Wait(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return 1;
            }
            if (waits[0].revents & POLLIN)
                _Accept();
            if (waits[1].revents & (POLLIN | POLLHUP)) {
                char buffer[512];
                const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) {
                    iControlFd = -1;
                    continue;
                }
                control.append(buffer, static_cast<size_t>(n));
                for (size_t end; (end = control.find('\n')) != std::string::npos;) {
                    const std::string line = control.substr(0, end);
                    control.erase(0, end + 1);
                    if (!_Control(line))
                        return 0;
                }
            }
            if (waits.size() > 2 && waits[2].revents != 0)
                _Serve();
        }
        return 0;
    }

private:
    void _Log(const std::string& line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        m_Log.Write(line);
    }

    void _Accept()
    {
        DataSocket* pSocket = m_Server.GetClient();
        if (pSocket == nullptr)
            return;
        if (m_pClient)
            _Drop("replaced by a new connection");
        m_pClient.reset(pSocket);
        m_pPacket = std::make_unique<Packet>(m_pClient.get());
        m_bRegistered = false;
        _Log("CONNECT");
    }

    void _Drop(const char* pszWhy)
    {
        _Log(std::string("DROP (") + pszWhy + ")");
        m_pPacket.reset();
        m_pClient.reset();
        m_bRegistered = false;
    }

    void _Serve()
    {
        for (;;) {
            const int iResult = m_pPacket->Receive(0);
            if (iResult == k_iPacketPending)
                return;
            if (iResult <= k_iPacketLinkError) {
                _Drop("connection closed");
                return;
            }
            if (iResult < 0) {
                _Log("BAD packet error " + std::to_string(iResult));
                continue;
            }
            NexoData record;
            if (record.Deserialize(*m_pPacket) != 0) {
                _Drop("malformed record");
                return;
            }
            m_pPacket->Reset();
            _Handle(record);
            if (!m_pClient)
                return;
        }
    }

    void _Handle(const NexoData& record)
    {
        const auto* pucData = static_cast<const unsigned char*>(record.Data());
        const unsigned uiLength = pucData != nullptr ? record.DataLength() : 0;
        if (!m_bRegistered) {
            const std::string name = pucData != nullptr ? reinterpret_cast<const char*>(pucData) : "";
            if (name != "DEFRAMER") {
                _Drop("registration expected");
                return;
            }
            m_bRegistered = true;
            _Log("REGISTER DEFRAMER");
        } else {
            _Log("MSG select=[" + std::string(record.Select() != nullptr ? record.Select() : "") + "] type=" +
                 std::to_string(record.DataType()) + " expiration=" + std::to_string(record.MessageExpiration()) +
                 " length=" + std::to_string(uiLength) + " data=[" + Escaped(pucData, uiLength) + "]");
            if (!m_sPassTo.empty())
                _Pass(pucData != nullptr ? std::string(reinterpret_cast<const char*>(pucData),
                                                       strnlen(reinterpret_cast<const char*>(pucData), uiLength))
                                         : std::string());
        }
        if (m_sAuto != "NONE")
            _Answer(m_sAuto, -1);
    }

    // Sends one record to the manager; false when it could not be sent.
    bool _SendToManager(const std::string& text, int iTarget)
    {
        NexoData record;
        record.m_iTarget = iTarget;
        record.PutData(text.c_str(), static_cast<unsigned>(text.size() + 1));
        Packet packet(&m_Manager);
        record.Serialize(packet);
        return packet.Send() >= 0;
    }

    void _Pass(const std::string& text)
    {
        const std::string shown =
            Escaped(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
        if (!text.empty() && text.front() == '=') {
            _Log("TRANSFER [" + shown + "]");
            return;
        }
        if (text.empty() || text.find(';') != std::string::npos || namecheck::HasControlCharacter(text)) {
            _Log("REFUSE " + m_sPassTo + " [" + shown + "]");
            return;
        }
        if (!m_bManagerOpen) {
            if (m_Manager.Open(k_szManagerHost, k_szManagerService) < 0 || !_SendToManager(k_szManagerName, 0)) {
                m_Manager.Close();
                _Log("NOTPASSED " + m_sPassTo + " [" + text + "] (no manager)");
                return;
            }
            m_bManagerOpen = true;
        }
        if (!_SendToManager("CALL " + m_sPassTo + " " + text, -1)) {
            m_Manager.Close();
            m_bManagerOpen = false;
            _Log("NOTPASSED " + m_sPassTo + " [" + text + "] (send failed)");
            return;
        }
        _Log("PASS " + m_sPassTo + " [" + text + "]");
    }

    void _Answer(const std::string& text, int iTarget)
    {
        if (!m_pClient) {
            _Log("NOANSWER " + text);
            return;
        }
        NexoData answer;
        answer.m_iTarget = iTarget;
        answer.PutData(text.c_str(), static_cast<unsigned>(text.size() + 1));
        Packet packet(m_pClient.get());
        answer.Serialize(packet);
        if (packet.Send() < 0) {
            _Drop("send failed");
            return;
        }
        _Log("ANSWER " + text + (iTarget != -1 ? " target=" + std::to_string(iTarget) : std::string()));
    }

    // False on QUIT.
    bool _Control(const std::string& line)
    {
        enum ControlLine : int { k_iNoLine = -1, k_iQuit, k_iAnswer, k_iAuto, k_iWrongTarget, k_iWrongText, k_iDrop };
        static constexpr vek::Command<ControlLine> k_aControlLines[] = {{k_iQuit, "QUIT"},
                                                                        {k_iAnswer, k_szOffAir},
                                                                        {k_iAnswer, k_szOnAir},
                                                                        {k_iAuto, "AUTO RA"},
                                                                        {k_iAuto, "AUTO RC"},
                                                                        {k_iAuto, "AUTO NONE"},
                                                                        {k_iWrongTarget, "WRONG TARGET"},
                                                                        {k_iWrongText, "WRONG TEXT"},
                                                                        {k_iDrop, "DROP"}};
        switch (vek::CommandId(k_aControlLines, line, k_iNoLine)) {
        case k_iQuit: return false;
        case k_iAnswer: _Answer(line, -1); break;
        case k_iAuto: m_sAuto = line.substr(5); break;
        case k_iWrongTarget: _Answer(k_szOffAir, 5); break;
        case k_iWrongText: _Answer("XX", -1); break;
        case k_iDrop:
            if (m_pClient) {
                _Drop("told to");
                break;
            }
            _Log("CONTROL? [" + line + "]");
            break;
        case k_iNoLine: _Log("CONTROL? [" + line + "]"); break;
        }
        return true;
    }

    PeerLog m_Log;
    std::string m_sAuto;
    std::string m_sPassTo;
    ClientSocket m_Manager;
    bool m_bManagerOpen = false;
    ServerSocket m_Server;
    std::unique_ptr<DataSocket> m_pClient;
    std::unique_ptr<Packet> m_pPacket;
    bool m_bRegistered = false;
};

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true});
    std::string service = vek::LookupServicePort(k_szService, "tcp") > 0 ? k_szService : std::to_string(k_iDefaultPort);
    std::string logFile = vek::FixedPath("/zdn/log/sendserver.log");
    std::string autoAnswer = k_szOffAir;
    std::string passTo;
    int iOption;
    while ((iOption = getopt(argc, argv, "p:l:a:c:")) != -1) {
        switch (iOption) {
        case 'p': service = optarg; break;
        case 'l': logFile = optarg; break;
        case 'a':
            autoAnswer = optarg;
            if (vek::CommandId(k_aAirStates, autoAnswer, k_iNoAirState) == k_iNoAirState && autoAnswer != "NONE")
                _Usage(argv[0]);
            break;
        case 'c':
            passTo = optarg;
            if (!namecheck::HasOnlyVisibleCharacters(passTo) || passTo.empty() || passTo.find(';') != std::string::npos)
                _Usage(argv[0]);
            break;
        default: _Usage(argv[0]);
        }
    }
    if (optind != argc)
        _Usage(argv[0]);
    const peers::StopSignals stop;

    SendServer server(logFile, autoAnswer, passTo);
    if (!server.OpenLog())
        return 1;
    const int iPort = server.Open(service.c_str());
    if (iPort < 0) {
        std::fprintf(stderr, "sendserver: cannot listen on %s\n", service.c_str());
        return 1;
    }
    std::printf("LISTEN %d\n", iPort);
    std::fflush(stdout);
    return server.Run(stop);
}
