// vekwire_probe: the C++ side of the wire kit's checks, built on the real
// socket and packet classes.
//   vekwire_probe crc HEX                 CRC-16 of the bytes, 4 hex digits
//   vekwire_probe nexo TARGET TEXT [SEL]  a serialized NexoData (data = TEXT
//                                         with its zero byte), in hex
//   vekwire_probe cmd PRI ID SEQ FLAGS HEX  a serialized CmdData, in hex
//   vekwire_probe fragments N             the stream bytes of an N-byte packet
//                                         (bytes i*7 mod 256), in hex
//   vekwire_probe client PORT ID NAME [TEXT]
//       registers with the manager as NAME, sends TEXT once, then prints
//       "GOT <command>" for every command and acknowledges it with "RA".
//       The command "RECONNECT" makes it drop and register again, "QUIT" ends it.
#include "foundation/net/DataSocket.h"
#include "foundation/packet/CmdData.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string Hex(const unsigned char* pucBytes, size_t n)
{
    std::string out;
    char pair[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", pucBytes[i]);
        out += pair;
    }
    return out;
}

std::string Unhex(const char* pszHex)
{
    std::string bytes;
    for (size_t i = 0; pszHex[i] != '\0' && pszHex[i + 1] != '\0'; i += 2)
        bytes += static_cast<char>(std::strtoul(std::string(pszHex + i, 2).c_str(), nullptr, 16));
    return bytes;
}

void PrintPacket(const Packet& packet)
{
    std::printf("%s\n", Hex(packet.GetData(), static_cast<size_t>(packet.GetDataSize())).c_str());
}

int Fragments(int iSize)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 1;
    DataSocket sender(fds[0]);
    Packet packet(&sender);
    for (int i = 0; i < iSize; ++i) {
        const unsigned char c = static_cast<unsigned char>(i * 7);
        packet.Load(&c, 1);
    }
    std::string wire;
    std::thread reader([&] {
        unsigned char buf[4096];
        ssize_t got;
        while ((got = read(fds[1], buf, sizeof buf)) > 0)
            wire.append(reinterpret_cast<char*>(buf), static_cast<size_t>(got));
    });
    const int iSent = packet.Send();
    sender.Close();
    reader.join();
    close(fds[1]);
    std::printf("%s\n", Hex(reinterpret_cast<const unsigned char*>(wire.data()), wire.size()).c_str());
    return iSent == iSize ? 0 : 1;
}

// One registered session; false when the connection dropped.
bool Session(ClientSocket& socket, int iIdentity, const char* pszName, const char* pszText, bool& bQuit)
{
    Packet packet(&socket);
    NexoData record;
    auto send = [&](int iTarget, const std::string& text) {
        record.m_iTarget = iTarget;
        record.PutData(text.c_str(), static_cast<unsigned>(text.size() + 1));
        packet.Reset();
        record.Serialize(packet);
        return packet.Send() >= 0;
    };
    if (!send(iIdentity, pszName))
        return false;
    if (pszText != nullptr && !send(-1, pszText))
        return false;
    for (;;) {
        if (packet.Receive(1) <= 0)
            return false;
        if (record.Deserialize(packet) != 0)
            return false;
        const std::string command(static_cast<const char*>(record.Data()));
        std::printf("GOT %s\n", command.c_str());
        std::fflush(stdout);
        if (!send(-1, "RA"))
            return false;
        if (command == "QUIT") {
            bQuit = true;
            return true;
        }
        if (command == "RECONNECT")
            return true;
    }
}

int Client(int iPort, int iIdentity, const char* pszName, const char* pszText)
{
    bool bQuit = false;
    while (!bQuit) {
        ClientSocket socket;
        while (socket.Open("localhost", iPort) < 0)
            sleep(1);
        const bool bAlive = Session(socket, iIdentity, pszName, pszText, bQuit);
        pszText = nullptr;
        if (!bAlive) {
            std::printf("DROPPED\n");
            std::fflush(stdout);
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "crc" && argc == 3) {
        Packet packet(static_cast<DataSocket*>(nullptr));
        const std::string bytes = Unhex(argv[2]);
        packet.Load(bytes.data(), static_cast<int>(bytes.size()));
        std::printf("%04x\n", packet.ComputeCRC());
        return 0;
    }
    if (mode == "nexo" && (argc == 4 || argc == 5)) {
        NexoData record;
        record.m_iTarget = std::atoi(argv[2]);
        record.PutData(argv[3], static_cast<unsigned>(std::strlen(argv[3]) + 1));
        if (argc == 5)
            record.PutSelect(argv[4]);
        Packet packet(static_cast<DataSocket*>(nullptr));
        record.Serialize(packet);
        PrintPacket(packet);
        return 0;
    }
    if (mode == "cmd" && argc == 7) {
        const std::string data = Unhex(argv[6]);
        CmdData cmd(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 0), std::strtoul(argv[4], nullptr, 0),
                    std::strtoul(argv[5], nullptr, 0), static_cast<unsigned>(data.size()), data.data());
        Packet packet(static_cast<DataSocket*>(nullptr));
        cmd.Serialize(packet);
        PrintPacket(packet);
        return 0;
    }
    if (mode == "fragments" && argc == 3)
        return Fragments(std::atoi(argv[2]));
    if (mode == "client" && (argc == 5 || argc == 6))
        return Client(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argc == 6 ? argv[5] : nullptr);
    std::fprintf(stderr, "usage: vekwire_probe crc|nexo|cmd|fragments|client ...\n");
    return 64;
}
