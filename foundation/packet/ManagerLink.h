// A program's connection to the communication manager YMR ("vek_client_ymr"
// on "localhost") and its registration: the connection is tried once a
// second until the manager takes it, and once the program has registered
// (its identity as target, its name as data), every new connection is
// registered again before anything else goes out on it: a manager that was
// started again routes nothing to a connection it does not know by name.
// A connection that ended, for whatever reason, is tried again no sooner
// than a second after its end: two copies of a program under one name (a
// second one started while the first hung) take the name from each other
// once a second, not as fast as the manager closes the replaced connection.
// Every program that registers with the manager keeps its connection here.
#pragma once

#include "foundation/net/DataSocket.h"
#include "foundation/packet/Packet.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>

class ManagerLink {
public:
    static constexpr const char* k_szHost = "localhost";
    static constexpr const char* k_szService = "vek_client_ymr";

    // Called after each try the manager did not take, before the second's
    // wait, with the whole seconds waited so far (0 after the first try).
    using WaitLine = std::function<void(int iSeconds)>;

    explicit ManagerLink(WaitLine waitLine);
    ~ManagerLink();
    ManagerLink(const ManagerLink&) = delete;
    ManagerLink& operator=(const ManagerLink&) = delete;

    // Connects when not connected and binds a new packet to the connection;
    // returns only when connected. Sends nothing.
    void Connect();
    // Connect, and on a new connection the registration again once the
    // program has registered: the registration's send result, 0 when none
    // was sent.
    int Open();
    // Keeps the identity and the name for every later connection and sends
    // the registration on this one (which must be open): the send result.
    int Register(int iIdentity, const std::string& name);
    // Sends the kept registration on this connection: the send result, 0
    // before the program has registered.
    int RegisterAgain();
    // Drops the connection: the packet is deleted, the socket closed; the
    // next connection is tried no sooner than a second later.
    void Close();
    // Close, then Open: the registration's send result.
    int Reconnect();

    bool IsOpen() const { return m_pPacket != nullptr; }
    bool Registered() const { return m_bRegistered; }
    const std::string& Name() const { return m_sName; }
    // The packet bound to the open connection: every message in and out.
    Packet& Messages() { return *m_pPacket; }
    ClientSocket& Socket() { return m_Socket; }

private:
    ClientSocket m_Socket;
    std::unique_ptr<Packet> m_pPacket;
    WaitLine m_WaitLine;
    // The earliest time of the next try on the monotonic clock: a second
    // after the last try or the end of the last connection (none at first).
    timespec m_NextTry{};
    int m_iIdentity = 0;
    std::string m_sName;
    bool m_bRegistered = false;
};
