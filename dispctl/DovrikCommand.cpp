#include "dispctl/DovrikCommand.h"

#include "dispctl/CtlRecords.h"
#include "dispctl/RunCommand.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/log/Console.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

namespace controller {

namespace {

// Waits up to iMillis for the descriptor to become readable: 1 readable,
// 0 time-out, -1 error.
int WaitReadable(int fd, long lMillis)
{
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval wait{lMillis / 1000, (lMillis % 1000) * 1000};
        const int iReady = ::select(fd + 1, &set, nullptr, nullptr, lMillis < 0 ? nullptr : &wait);
        if (iReady >= 0 || errno != EINTR)
            return iReady > 0 ? 1 : iReady;
    }
}

}  // namespace

DovrikCommand::DovrikCommand()
{
    m_pSeqBuilder = new SEQBuilder();
    OpenEVTConnection();
    OpenDifFile();
    // A wait outside its row takes the default, as a missing record does.
    m_iMaxWait = k_iDefaultWait;
    if (ReadDifFile(k_szWaitKey) != 0)
        Say("VD|DovrikCommand::DovrikCommand | Error finding record = %s", k_szWaitKey);
    else if (!vek::RecordIntTaken(vek::k_rnDisplayWait, m_DifRecord.szData, m_iMaxWait))
        Say("VD|DovrikCommand::DovrikCommand | %s: waiting %d seconds",
            vek::RangeRefusal(k_szWaitKey, m_DifRecord.szData, vek::k_rnDisplayWait.range).c_str(), k_iDefaultWait);
    m_iTraceFd = -1;
    m_iTraceLevel = 1;
    DebugOpen(0);
    DebugTrace(1, "DovrikCommand constructor");
}

DovrikCommand::~DovrikCommand()
{
    m_DovrikSocket.Close();
    DebugClose();
    delete m_pSeqBuilder;
}

void DovrikCommand::OpenEVTConnection()
{
    if (m_bConnected == 1)
        return;
    while (m_DovrikSocket.Open(k_szHost, k_szService) < 0) {
        Say("VD|DovrikCommand::OpenEVTConnection| VRO's connection to Dovrik not yet opened.$");
        ::sleep(1);
    }
    m_bConnected = 1;
    m_iSocketFd = m_DovrikSocket.GetSocketFd();
    Say("VD|DovrikCommand::OpenEVTConnection| VRO's connection to Dovrik opened.$");
}

int DovrikCommand::ReadDifFile(const char* pszKey) { return ReadRecord(pszKey, m_DifRecord); }

void DovrikCommand::DebugOpen(int bTruncate)
{
    if (m_iTraceFd >= 0)
        DebugClose();
    m_iTraceFd = OpenOwnFixedFile(vek::FixedPath(k_szTraceFile), O_RDWR | (bTruncate ? O_TRUNC : O_APPEND));
    if (m_iTraceFd < 0)
        vek::ConsoleErr("Error opening %s...\n", k_szTraceFile);
}

void DovrikCommand::DebugClose()
{
    if (m_iTraceFd >= 0)
        ::close(m_iTraceFd);
    m_iTraceFd = -1;
}

void DovrikCommand::DebugTrace(int iLevel, const std::string& text)
{
    if (iLevel > m_iTraceLevel)
        return;
    if (m_iTraceFd < 0) {
        vek::ConsoleErr("Error %s not OPEN\n", k_szTraceFile);
        return;
    }
    const std::string entry = "[" + text + "]\n";
    if (::write(m_iTraceFd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
        vek::ConsoleErr("Error writing %s\n", k_szTraceFile);
}

void DovrikCommand::DebugString(const char* pszText, const char* pszValue)
{
    Say("%s%s", pszText != nullptr ? pszText : "", pszValue != nullptr ? pszValue : "");
}

void DovrikCommand::_DropStale()
{
    m_pending.clear();
    char buffer[k_iReplySize];
    size_t iDropped = 0;
    while (m_iSocketFd >= 0 && WaitReadable(m_iSocketFd, 0) == 1) {
        const ssize_t iRead = ::read(m_iSocketFd, buffer, sizeof buffer);
        if (iRead <= 0)
            break;
        iDropped += static_cast<size_t>(iRead);
    }
    if (iDropped != 0)
        Say("VD|DovrikCommand::Send | dropped %zu stale bytes.$", iDropped);
}

void DovrikCommand::_Send(const std::string& command)
{
    _DropStale();
    m_DovrikSocket.Write(reinterpret_cast<const unsigned char*>(command.data()), static_cast<int>(command.size()));
    DebugTrace(2, command);
}

int DovrikCommand::ReadEVTBuffer()
{
    std::memset(m_szReply, 0, sizeof m_szReply);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_iMaxWait);
    bool bHaveReply = false;
    size_t iLength = 0;
    for (;;) {
        const size_t iEnd = m_pending.find("\r\n");
        if (iEnd != std::string::npos || m_pending.size() >= static_cast<size_t>(k_iReplySize)) {
            iLength = iEnd != std::string::npos ? iEnd + 2 : static_cast<size_t>(k_iReplySize);
            bHaveReply = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int iReady = left.count() > 0 ? WaitReadable(m_iSocketFd, left.count()) : 0;
        if (iReady <= 0) {
            vek::ConsoleErr("Dovrik not responding!!!!!\n");
            DebugTrace(1, "Dovrik not responding");
            break;
        }
        char buffer[k_iReplySize];
        const ssize_t iRead = ::read(m_iSocketFd, buffer, k_iReplySize - m_pending.size());
        if (iRead <= 0) {
            Say("VD|DovrikCommand::ReadEVTBuffer | Cannot read from Dovrik Server Socket.$");
            DebugTrace(1, "ReadEVTBuffer read error");
            break;
        }
        m_pending.append(buffer, static_cast<size_t>(iRead));
    }
    // An unfinished reply left when the wait ran out is the failed reply.
    if (!bHaveReply)
        iLength = m_pending.size();
    std::memcpy(m_szReply, m_pending.data(), iLength);
    m_pending.erase(0, iLength);
    Say("VD|DovrikCommand::ReadEVTBuffer |%s.$", m_szReply);

    const std::string reply(m_szReply, iLength);
    if (bHaveReply && (reply == "C\r\n" || reply == "*\r\n")) {
        m_bReplyFailed = 0;
        return reply == "C\r\n" ? k_iReady : k_iAck;
    }
    if (m_bReplyFailed) {
        DebugTrace(1, reply);
        DebugTrace(1, "REBOOTING");
        DebugClose();
        RunCommand(vek::FixedPath(k_szReboot), {k_szReboot});
    }
    m_bReplyFailed = 1;
    return k_iFailed;
}

int DovrikCommand::_Expect(int iWanted, const char* pszOk, const char* pszBad, const char* pszTrace)
{
    const int iResult = ReadEVTBuffer();
    if (iResult == iWanted) {
        Say("%s", pszOk);
    } else {
        Say("%s", pszBad);
        DebugTrace(1, std::string(pszTrace) + " " + m_szReply);
    }
    return iResult;
}

int DovrikCommand::LoadFlavor(const char* pszFlavor)
{
    Say("VD|DovrikCommand::LoadFlavor calling ReadSequence(%s)", pszFlavor);
    if (ReadSequence(pszFlavor) == 0)
        RunSequence();
    return 0;
}

int DovrikCommand::RunFlavor(const char*) { return StartSequence(); }

int DovrikCommand::StartFlavor(const char*) { return StartSequence(); }

int DovrikCommand::StopFlavor(const char*) { return StopSequence(); }

int DovrikCommand::ReadSequence(const char* pszFlavor)
{
    m_pSeqBuilder->Init();
    Say("VD|DovrikCommand::ReadSequence |ProductCode  =[%s]", pszFlavor);
    std::snprintf(m_szProductCode, sizeof m_szProductCode, "%s", pszFlavor);

    _Send(k_szClear);
    _Expect(k_iAck, "VD|DovrikCommand::ReadSequence |-clear ACK Successful.$",
            "VD|DovrikCommand::ReadSequence |-clear ACK unexpected return.$", "-clear ACK unexpected");

    char szFolder[2048];
    m_pSeqBuilder->GetTheSequencePath(pszFlavor, szFolder, sizeof szFolder);
    _Send(std::string("M\\") + szFolder + "\\");
    _Expect(k_iAck, "VD|DovrikCommand::ReadSequence |M ACK Successful.$",
            "VD|DovrikCommand::ReadSequence |M ACK unexpected return.$", "M ACK unexpected");

    m_pCommandItem = m_pSeqBuilder->BuildSequence(pszFlavor);
    while (m_pCommandItem != nullptr) {
        SeqCommandItem* pItem = m_pCommandItem;
        Say("VD|DovrikCommand::ReadSequence |pszCommand = \n%s", pItem->pszCommand);
        Say("VD|DovrikCommand::ReadSequence m_DovrikSocket.Write [%s]", pItem->pszCommand);
        _Send(pItem->pszCommand);
        _Expect(k_iAck, "VD|DovrikCommand::ReadSequence |ACK Successful.$",
                "VD|DovrikCommand::ReadSequence |ACK unexpected return.$", "ACK unexpected");
        m_pCommandItem = pItem->pNext;
        FreeSeqCommandItem(pItem);
    }
    return 0;
}

int DovrikCommand::RunSequence()
{
    const time_t now = vek::Now();
    char szTime[64] = "";
    vek::FormatLocalTime(szTime, sizeof szTime, "%a %b %e %H:%M:%S %Y\n", now);
    DebugTrace(1, szTime);
    _Send(k_szCue);
    Say("VD|DovrikCommand::RunSequence |Command = :%s.$", k_szCue);
    _Expect(k_iAck, "VD|DovrikCommand::RunSequence |ARUN ACK Successful.$",
            "VD|DovrikCommand::RunSequence |ARUN ACK unexpected return.$", "ARUN ACK UNEXPECTED");
    _Expect(k_iReady, "VD|DovrikCommand::RunSequence |ARUN READY Successful.$",
            "VD|DovrikCommand::RunSequence |ARUN READY unexpected return.$", "ARUN READY UNEXPECTED");
    return 0;
}

int DovrikCommand::StartSequence()
{
    Say("VD|DovrikCommand::StartSequence| Command = %s.$", k_szStart);
    _Send(k_szStart);
    _Expect(k_iAck, "VD|DovrikCommand::StartSequence |Y ACK Successful.$",
            "VD|DovrikCommand::StartSequence |Y ACK unexpected return.$", "Y ACK unexpected");
    _Expect(k_iReady, "VD|DovrikCommand::StartSequence |Y DONE Successful.$",
            "VD|DovrikCommand::StartSequence |Y DONE unexpected return.$", "Y DONE unexpected");
    return 0;
}

int DovrikCommand::StopSequence()
{
    Say("DovrikCommand::StopSequence = %s", k_szStop);
    _Send(k_szStop);
    _Expect(k_iAck, "VD|DovrikCommand::StopSequence |Y ACK Successful.$",
            "VD|DovrikCommand::StopSequence |Y ACK unexpected return.$", "StopSequence Y ACK unexpected");
    _Expect(k_iReady, "VD|DovrikCommand::StopSequence |Y READY Successful.$",
            "VD|DovrikCommand::StopSequence |Y READY unexpected return.$", "StopSequence Y READY unexpected");
    return 0;
}

int DovrikCommand::LoadSequence()
{
    Say("DovrikCommand::LoadSequence = %s", k_szLoad);
    _Send(k_szLoad);
    _Expect(k_iAck, "VD|DovrikCommand::LoadSequence |ALSQ ACK Successful.$",
            "VD|DovrikCommand::LoadSequence |ALSQ ACK unexpected return.$", "ALSQ ACK unexpected");
    return 0;
}

int DovrikCommand::ClearSequence()
{
    Say("VD|DovrikCommand::ClearSequence |Command = [%s]", k_szClear);
    _Send(k_szClear);
    _Expect(k_iAck, "VD|DovrikCommand::ClearSequence |ASSQ ACK Successful.$",
            "VD|DovrikCommand::ClearSequence |ASSQ ACK unexpected return.$", "ClearSequence ASSQ ACK unexpected");
    return 0;
}

int DovrikCommand::StartPassthru()
{
    if (m_ucPassthru == 0)
        return -1;
    _Send(k_szPassthru);
    _Expect(k_iAck, "VD|DovrikCommand::StartPassthru |Y ACK Successful.$",
            "VD|DovrikCommand::StartPassthru |Y ACK unexpected return.$", "StartPassthru Y ACK unexpected");
    m_ucPassthru = 0;
    return 0;
}

int DovrikCommand::StopPassthru()
{
    if (m_ucPassthru == 255)
        return -1;
    _Send(k_szPassthru);
    _Expect(k_iAck, "VD|DovrikCommand::StopPassthru |Y ACK Successful.$",
            "VD|DovrikCommand::StopPassthru |Y ACK unexpected return.$", "StopPassthru Y ACK unexpected");
    m_ucPassthru = 255;
    return 0;
}

int DovrikCommand::TestBlockComplete()
{
    std::memset(m_szReply, 0, sizeof m_szReply);
    ssize_t iRead = ::read(m_iSocketFd, m_szReply, k_iReplySize);
    if (iRead < 0) {
        Say("VD|DovrikCommand::TestBlockComplete | Cannot read from socket.$");
        return static_cast<int>(iRead);
    }
    Say("VD|DovrikCommand::TestBlockComplete |%s", m_szReply);
    if (iRead == 3 && std::memcmp(m_szReply, "C\r\n", 3) == 0) {
        m_bBlockComplete = 1;
        std::memset(m_szReply, 0, sizeof m_szReply);
        iRead = ::read(m_iSocketFd, m_szReply, k_iReplySize);
    }
    return static_cast<int>(iRead);
}

}  // namespace controller
