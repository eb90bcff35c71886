/*
 * Keeps one connection to the manager alive by spacing its tries with an absolute time and
 * repeating a remembered registration. The packet's existence marks the link as open: Connect
 * creates it after the socket opens, and Close deletes it before the socket closes. Open and
 * Reconnect build on these two.
 */
#include "foundation/packet/ManagerLink.h"

#include "foundation/packet/NexoData.h"

#include <cerrno>
#include <ctime>

namespace {

// A second from now on the monotonic clock.
timespec _SecondFromNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    ++now.tv_sec;
    return now;
}

// The whole wait, also when signals interrupt it.
void _WaitUntil(const timespec& when)
{
    // The wake-up time is absolute, so an interrupted sleep resumes with the same value.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

}  // namespace

ManagerLink::ManagerLink(WaitLine waitLine) : m_WaitLine(std::move(waitLine)) {}

ManagerLink::~ManagerLink() = default;

void ManagerLink::Connect()
{
    if (IsOpen())
        return;
    for (int iSeconds = 0;; ++iSeconds) {
        _WaitUntil(m_NextTry);
        // Set before the try, so time spent inside Open counts towards the second.
        m_NextTry = _SecondFromNow();
        if (m_Socket.Open(k_szHost, k_szService) >= 0)
            break;
        if (m_WaitLine)
            m_WaitLine(iSeconds);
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
    if (IsOpen())
        m_NextTry = _SecondFromNow();
    m_pPacket.reset();
    m_Socket.Close();
}

int ManagerLink::Reconnect()
{
    Close();
    return Open();
}
