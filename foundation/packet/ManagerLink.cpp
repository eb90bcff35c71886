#include "foundation/packet/ManagerLink.h"

#include "foundation/packet/NexoData.h"

#include <cerrno>
#include <ctime>

ManagerLink::ManagerLink(WaitLine waitLine) : m_WaitLine(std::move(waitLine)) {}

ManagerLink::~ManagerLink() = default;

void ManagerLink::Connect()
{
    if (IsOpen())
        return;
    for (int iSeconds = 0; m_Socket.Open(k_szHost, k_szService) < 0; ++iSeconds) {
        if (m_WaitLine)
            m_WaitLine(iSeconds);
        // The whole second, also when a signal interrupts it.
        timespec left{1, 0};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    m_pPacket = std::make_unique<Packet>(&m_Socket);
}

int ManagerLink::Open()
{
    if (IsOpen())
        return 0;
    Connect();
    return RegisterAgain();
}

int ManagerLink::Register(int iIdentity, const std::string& name)
{
    m_iIdentity = iIdentity;
    m_sName = name;
    m_bRegistered = true;
    return RegisterAgain();
}

int ManagerLink::RegisterAgain()
{
    return m_bRegistered ? SendRegistration(*m_pPacket, m_iIdentity, m_sName.c_str()) : 0;
}

void ManagerLink::Close()
{
    m_pPacket.reset();
    m_Socket.Close();
}

int ManagerLink::Reconnect()
{
    Close();
    return Open();
}
