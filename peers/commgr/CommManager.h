// The communication manager stand-in: routes command texts between the
// processes registered with it, by name, and logs every message it routes.
#pragma once

#include "foundation/net/DataSocket.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"
#include "peers/log/PeerLog.h"

#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>

class CommManager {
public:
    // Commands waiting for a name that is not registered (yet, or again),
    // and commands delivered to a connection and not yet answered.
    static constexpr size_t k_uiMaxQueued = 64;
    // Connections served at once: beyond them the oldest connection that has
    // not registered makes room, or, when all have, the new one is refused.
    static constexpr size_t k_uiMaxClients = 64;
    // Bytes of a record still arriving that one connection may hold; a
    // longer record drops the connection.
    static constexpr unsigned k_uiMaxUnfinished = 65536;

    explicit CommManager(std::string logFile);
    ~CommManager();

    // Opens the log file; false after saying why on standard error.
    bool OpenLog() { return m_Log.Open(); }
    // Listens on loopback at service (name or port number; "0" takes a free
    // port). The port, or -1.
    int Open(const char* pszService);
    // Serves until QUIT on the control input (standard input) or a signal.
    int Run(int iControlFd);

private:
    struct Queued {
        std::string command;
        std::string select;
        bool bHasSelect = false;
    };
    struct Client {
        std::unique_ptr<DataSocket> socket;
        std::unique_ptr<Packet> packet;
        NexoData record;
        std::string name;
        int iIdentity = 0;
        bool bRegistered = false;
        // Delivered and not yet answered, oldest first: a program answers
        // each command it reads with its air state before it works on it,
        // so the oldest of these is the one an answer confirms. What is left
        // here when the connection drops was never read and goes back to
        // the name's queue.
        std::deque<Queued> unanswered;
    };

    void _Accept();
    // Drops the oldest connection that has not registered; false when every
    // connection has.
    bool _MakeRoom();
    // false when the client is to be dropped.
    bool _Serve(Client& client);
    void _Handle(Client& client);
    void _Register(Client& client);
    void _Route(const std::string& from, const std::string& text, const NexoData* pOrigin);
    void _Deliver(const std::string& name, const Queued& command);
    bool _Send(Client& client, const Queued& command);
    void _Drop(Client& client, const char* pszWhy);
    // The client no longer holds its name; its unanswered commands go back
    // to the name's queue.
    void _Unregister(Client& client);
    // The client's answer confirms its oldest unanswered command.
    void _Answered(Client& client, const std::string& state);
    // Puts a command in the name's queue for its next registration; the
    // oldest beyond k_uiMaxQueued is lost.
    void _Queue(const std::string& name, const Queued& command);
    void _Control(const std::string& line);
    void _Log(const std::string& line);
    Client* _Find(const std::string& name);

    PeerLog m_Log;
    ServerSocket m_Server;
    std::list<Client> m_Clients;
    std::map<std::string, std::deque<Queued>> m_Pending;
    bool m_bQuit = false;
};
