// The communication manager stand-in: routes command texts between the
// processes registered with it, by name, and logs every message it routes.
#pragma once

#include "foundation/net/DataSocket.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"
#include "peers/commgr/LineBudget.h"
#include "peers/commgr/PeerReads.h"
#include "peers/log/PeerLog.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CommManager {
public:
    // Commands waiting for a name: it is not registered (yet, or again), or
    // the command handed to it before has not been read yet.
    static constexpr size_t k_uiMaxQueued = 64;
    // After a command is handed over, the kernel is asked whether the
    // program has read it after the first pause, then after pauses that
    // double up to the last one, until it has (or it answered).
    static constexpr std::chrono::milliseconds k_FirstReadCheck{10};
    static constexpr std::chrono::milliseconds k_LastReadCheck{1000};
    // Connections served at once: beyond them the oldest connection that has
    // not registered makes room, or, when all have, the new one is refused.
    static constexpr size_t k_uiMaxClients = 64;
    // Bytes of a record still arriving that one connection may hold; a
    // longer record drops the connection.
    static constexpr unsigned k_uiMaxUnfinished = 65536;
    // The log lines of a name's replacements (each a REPLACE line and the
    // new REGISTER line) in a second: two copies of a program under one
    // name that take it from each other without pause write no more; the
    // replacements past them are counted, and the count is logged once the
    // second has passed ("UNLOGGED REPLACE name count").
    static constexpr unsigned k_uiReplaceLines = 2;
    static constexpr std::chrono::seconds k_ReplaceWindow{1};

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
        // The command handed to this connection and not yet seen read: the
        // name's next command waits until it is, so at most one command a
        // name is ever in doubt. It counts as read once the program answers
        // ("RA" or "RC", which a program sends as it reads a command, before
        // it works on it), or once the kernel shows all its bytes taken off
        // the connection (a word the program ignores gets no answer).
        std::optional<Queued> handed;
        std::chrono::steady_clock::time_point nextReadCheck;
        std::chrono::milliseconds readCheckPause{0};
        // A new registration of the name is replacing this connection:
        // nothing more is handed to it.
        bool bLeaving = false;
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
    // Hands the command to the name's program now, when nothing handed to
    // it is in doubt, else puts it in the name's queue.
    void _Deliver(const std::string& name, const Queued& command);
    // Sends the command and keeps it as the one in doubt; false (the client
    // dropped) when the send failed.
    bool _Hand(Client& client, const Queued& command);
    // Hands the oldest command of the name's queue, when none is in doubt.
    void _HandNext(Client& client);
    // The command in doubt was read: the next one may go.
    void _Read(Client& client);
    // Asks the kernel about each command in doubt whose check is due.
    void _CheckReads();
    // The time poll() may wait until the next check or count is due; -1
    // for none.
    int _CheckWait() const;
    // Logs the counts of replacements not logged that are due, or all.
    void _LogReplaceCounts(bool bAll);
    bool _Send(Client& client, const Queued& command);
    void _Drop(Client& client, const char* pszWhy);
    // The client no longer holds its name. A command in doubt that its
    // program never read goes to the head of the name's queue when the
    // program's end of the connection is gone; one that the program's end,
    // still open, may yet read is not handed again.
    void _Unregister(Client& client);
    // An answer confirms the command in doubt unless the kernel shows it
    // still unread: then the answer was for the command before it.
    void _Answered(Client& client, const std::string& state);
    // Puts a command at the end of the name's queue for its next
    // registration; the oldest beyond k_uiMaxQueued is lost.
    void _Queue(const std::string& name, const Queued& command);
    void _Control(const std::string& line);
    void _Log(const std::string& line);
    Client* _Find(const std::string& name);

    PeerLog m_Log;
    ServerSocket m_Server;
    std::list<Client> m_Clients;
    std::map<std::string, std::deque<Queued>> m_Pending;
    PeerReads m_Reads;
    LineBudget m_ReplaceLines{k_uiReplaceLines, k_ReplaceWindow};
    bool m_bQuit = false;
};
