// Construction, settings, the input link and the main loop of the feed
// receiver; capture and playback of raw input packets.
#include "feed/VEKDeframerClass.h"

#include "foundation/difaccess/DIFAccess.h"
#include "feed/Trace.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekServices.h"
#include "foundation/net/DataSocket.h"
#include "foundation/packet/Packet.h"
#include "platform/bytes/ByteOrder.h"
#include "foundation/select/Select.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using feed::Complainf;
using feed::Flush;
using feed::Say;
using feed::Sayf;

namespace {

// The port of a service when it is known, else the built-in port text.
std::string PortOf(const char* pszService, const char* pszProto, const char* pszDefault)
{
    // A lookup result of zero or below counts as unknown and selects the default.
    const int iPort = vek::LookupServicePort(pszService, pszProto);
    return iPort > 0 ? std::to_string(iPort) : std::string(pszDefault);
}

// The executable's own text segments (for locking them in memory).
int FindText(dl_phdr_info* pInfo, size_t, void* pvRanges)
{
    auto& ranges = *static_cast<std::vector<std::pair<uintptr_t, size_t>>*>(pvRanges);
    // The main program is reported with an empty name; returning 0 passes over a named library and
    // lets the walk go on.
    if (pInfo->dlpi_name != nullptr && pInfo->dlpi_name[0] != '\0')
        return 0;
    for (int i = 0; i < pInfo->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = pInfo->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && (header.p_flags & PF_X))
            ranges.emplace_back(pInfo->dlpi_addr + header.p_vaddr, header.p_memsz);
    }
    return 1;  // the executable comes first; nothing else is wanted
}

}  // namespace

// The ports are looked up before the configuration is printed, so the printout shows the numbers
// in effect. DIFAccess must be set up before Select, which is built on its table pointer.
VEKDeframerClass::VEKDeframerClass()
{
    std::strncpy(m_ConfigItem.szAppName, k_szAppName, sizeof m_ConfigItem.szAppName - 1);
    m_pszSendPort = PortOf(k_szSendService, "tcp", "9000");
    m_pszRecvTCPPort = PortOf(k_szFeedTCPService, "tcp", "7001");
    m_pszRecvUDPPort = PortOf(k_szFeedUDPService, "udp", "1700");
    _PrintConfiguration();
    m_pDifAccess = std::make_unique<DIFAccess>(nullptr);
    m_pDifAccess->InitDif(nullptr);
    m_pSelect = std::make_unique<Select>(m_pDifAccess->GetDifTablePtr());
    m_iCRCDebug = 0;
}

VEKDeframerClass::~VEKDeframerClass()
{
    // Messages still held are let go without their clean-up, so transfers
    // in progress stay on disk for the next run.
    for (MessageList* pList : {&m_IncompleteList, &m_MessageList, &m_QueueA, &m_QueueB}) {
        for (BuildNexo* pMessage : *pList) {
            pMessage->Abandon();
            pMessage->m_bComplete = 0;
            delete pMessage;
        }
        pList->clear();
    }
    // The packets were built on raw socket pointers, so they go while the sockets still exist.
    // Select goes before the DIFAccess whose table it was given.
    m_pInPacket.reset();
    m_pOutPacket.reset();
    m_pSelect.reset();
}

// Called from the constructor, so it shows the built-in hosts and the looked-up ports; later
// changes are printed by the setters that make them.
void VEKDeframerClass::_PrintConfiguration() const
{
    Sayf("DF|Configuration Info for %s:\n", k_szAppName);
    Sayf("  |ReceiverTCP Host = %s\n", m_pszRecvTCPHost.c_str());
    Sayf("  |ReceiverTCP Port = %s\n", m_pszRecvTCPPort.c_str());
    Sayf("  |ReceiverUDP Host = %s\n", m_pszRecvUDPHost.c_str());
    Sayf("  |ReceiverUDP Port = %s\n", m_pszRecvUDPPort.c_str());
    Sayf("  |ReceiverSLP Host = %s\n", m_pszRecvSLPHost.c_str());
    Sayf("  |ReceiverSLP Port = %s\n", m_pszRecvSLPPort.c_str());
    Sayf("  |ReceiverSYNC Host = %s\n", m_pszRecvSYNCHost.c_str());
    Sayf("  |ReceiverSYNC Port = %s\n", m_pszRecvSYNCPort.c_str());
    Sayf("  |Sender Host = %s\n", m_pszSendHost.c_str());
    Sayf("  |Sender Port = %s\n", m_pszSendPort.c_str());
    Flush();
}

// Copies the chosen protocol's host and port into the pair that _OpenInput uses. A later
// SetListenAddress changes only the per-protocol hosts, so it has to come before this call to take
// effect. Init creates the input socket from the protocol stored here, so this must also precede
// Init.
void VEKDeframerClass::SetConnection(ProtocolType eProtocol)
{
    const char* pszName = nullptr;
    switch (eProtocol) {
    case g_eTCP:
        pszName = "TCP";
        m_pszRecvHost = m_pszRecvTCPHost;
        m_pszRecvPort = m_pszRecvTCPPort;
        break;
    case g_eUDP:
        pszName = "UDP";
        m_pszRecvHost = m_pszRecvUDPHost;
        m_pszRecvPort = m_pszRecvUDPPort;
        break;
    case g_eSLP:
        pszName = "SLP";
        m_pszRecvHost = m_pszRecvSLPHost;
        m_pszRecvPort = m_pszRecvSLPPort;
        break;
    case g_eSYNC:
        pszName = "SYNC";
        m_pszRecvHost = m_pszRecvSYNCHost;
        m_pszRecvPort = m_pszRecvSYNCPort;
        break;
    // Other protocol values are stored, but the host and port stay as they were.
    default: m_ProtocolType = eProtocol; return;
    }
    m_ProtocolType = eProtocol;
    Sayf("%s RecvHost Set to: %s\n", pszName, m_pszRecvHost.c_str());
    Sayf("%s Recvport Set to: %s\n", pszName, m_pszRecvPort.c_str());
    Flush();
}

// Null or empty text keeps the present hosts. The SYNC host is not touched; SetDevice overrides
// that one.
void VEKDeframerClass::SetListenAddress(const char* pszHost)
{
    if (pszHost == nullptr || *pszHost == '\0')
        return;
    m_pszRecvTCPHost = m_pszRecvUDPHost = m_pszRecvSLPHost = pszHost;
    Say(std::string("Input host set to: ") + pszHost + "\n");
}

const char* VEKDeframerClass::SetDevice(const char* pszName)
{
    if (pszName != nullptr && *pszName != '\0') {
        m_pszDevice = pszName;
        Say("SYNC Device set to: " + m_pszDevice + "\n");
    } else {
        m_pszDevice.clear();
    }
    // The pointer refers to the member's own text and holds only until the device is set again.
    return m_pszDevice.empty() ? nullptr : m_pszDevice.c_str();
}

// The result is 1 whether or not the file opens; m_bPlayBack tells which. Call it before Init,
// which accepts a missing input socket only during playback.
int VEKDeframerClass::SetPlayBack(const char* pszFile)
{
    m_pszCapFile = pszFile != nullptr && *pszFile != '\0' ? pszFile : "../capture/cap.txt";
    // Named on the command line: a plain file only, a link at the name not
    // followed.
    m_PlayBackStream.Attach(vek::OpenPlainFile(vek::CommandLinePath(m_pszCapFile), O_RDONLY));
    if (m_PlayBackStream.is_open()) {
        Say("Playback file " + m_pszCapFile + " opened.\n");
        m_bPlayBack = 1;
    } else {
        Complainf("Playback file %s could not be opened.\n", m_pszCapFile.c_str());
        m_bPlayBack = 0;
    }
    return 1;
}

void VEKDeframerClass::SetPriority(int iPriority)
{
    // Non-degrading levels run from 30 (highest) through the normal 127 to
    // 255 (lowest); here they become nice values around 0.
    const int iNice = std::clamp((iPriority - 127) * 20 / 128, -20, 19);
    if (setpriority(PRIO_PROCESS, 0, iNice) != 0)
        Sayf("VEKDeframerClass::SetPriority|ERROR Unable to set scheduling priority = %d\n", iPriority);
    Flush();
}

// The limit is kept in bytes, so 2 KBytes become 2048. It also switches Run into capture mode,
// where packets go to the file and no send server is contacted.
void VEKDeframerClass::EnableRawCapture(const char* pszFile, long lKBytes)
{
    Say(std::string("DF|VEKDeframerClass::EnableRawCapture|Opening raw capture file ") + pszFile + "\n");
    // The unit's own file: a link, FIFO or another's file at the name is
    // replaced, never written through.
    m_RawCaptureStream.Attach(vek::OpenOwnFile(vek::CommandLinePath(pszFile), O_WRONLY | O_TRUNC, 0644));
    m_lRawCaptured = 0;
    m_lRawCaptureLimit = lKBytes * 1024;
}

int VEKDeframerClass::IsDoingRawCapture() const
{
    // The initial limit of 0 means no capture, since a count of 0 is not below it; a negative
    // limit means the same.
    return m_lRawCaptureLimit >= 0 && m_lRawCaptured < m_lRawCaptureLimit ? 1 : 0;
}

// Writes one record in the layout GetCapturePkt reads back: a payload of 300 bytes is stored as 16
// 16 01 2C, the payload, then 17 17 (hex). The length field has 16 bits.
void VEKDeframerClass::DoRawCapture(Packet& packet)
{
    const int iLength = packet.GetDataSize();
    Sayf("#%d", iLength);
    Flush();
    unsigned char aucHead[4] = {0x16, 0x16, 0, 0};
    byteorder::PutBe16(aucHead + 2, static_cast<uint16_t>(iLength));
    const unsigned char aucTail[2] = {0x17, 0x17};
    m_RawCaptureStream.write(reinterpret_cast<const char*>(aucHead), sizeof aucHead);
    m_RawCaptureStream.write(reinterpret_cast<const char*>(packet.GetData()), iLength);
    m_RawCaptureStream.write(reinterpret_cast<const char*>(aucTail), sizeof aucTail);
    // Only payload bytes count, not the six framing bytes. The packet that reaches the limit has
    // already been written whole, so the file can end up larger than the limit.
    m_lRawCaptured += iLength;
    if (m_lRawCaptured >= m_lRawCaptureLimit) {
        Say("DF|VEKDeframerClass::DoRawCapture|Closing raw capture file \n");
        m_RawCaptureStream.close();
        // A zero limit turns IsDoingRawCapture off; the separate flag lets Run tell a finished
        // capture from one that was never asked for.
        m_lRawCaptureLimit = 0;
        m_bCaptureDone = true;
    }
}

// Returns the payload length, or -1 both at the end of the file and for a damaged record. Nothing
// searches for the next marker after damage: playback ends there.
int VEKDeframerClass::GetCapturePkt(CapturePkt& record)
{
    if (!m_PlayBackStream.good())
        return -1;
    unsigned char aucHead[4];
    if (!m_PlayBackStream.read(reinterpret_cast<char*>(aucHead), sizeof aucHead))
        return -1;  // the end of the file
    const int iLength = byteorder::GetBe16(aucHead + 2);
    unsigned char aucTail[2] = {0, 0};
    // The order of these tests matters: the length is checked against the 512-byte payload before
    // anything is read into it, so a header announcing 513 bytes is refused with the buffer
    // untouched. The tail is examined only after it has been read in full.
    if (aucHead[0] != 0x16 || aucHead[1] != 0x16 || iLength > static_cast<int>(sizeof record.m_aucPayload) ||
        !m_PlayBackStream.read(reinterpret_cast<char*>(record.m_aucPayload), iLength) ||
        !m_PlayBackStream.read(reinterpret_cast<char*>(aucTail), sizeof aucTail) || aucTail[0] != 0x17 ||
        aucTail[1] != 0x17) {
        Complainf("Error while reading from capture file %s\n", m_pszCapFile.c_str());
        m_bPlayBack = 0;
        return -1;
    }
    record.m_iLength = iLength;
    return iLength;
}

// A number outside the row's range is reported and then treated like a missing record, so the
// caller gets the default and not the nearest permitted value.
int VEKDeframerClass::_ReadSetting(const char* pszKey, const char* pszDefaultText, int iDefault,
                                   const vek::RecordNumber& row)
{
    DIF record;
    if (m_pDifAccess->GetDifRec(pszKey, &record) == 1) {
        int iRead = 0;
        if (vek::ReadRanged(record.szData, row.range, iRead)) {
            Sayf("VEKDeframerClass::Init| read DifEntry %s=%d\n", pszKey, iRead);
            Flush();
            return iRead;
        }
        Sayf("VEKDeframerClass::Init| DifEntry %s=%s out of range\n", pszKey, record.szData);
    }
    Sayf("VEKDeframerClass::Init| Defaulting to %s = %d\n", pszDefaultText, iDefault);
    Flush();
    return iDefault;
}

// Must run before Run, which uses the sockets made here without checking them. Returns 0 when
// ready and 1 when there is no input socket outside playback; in that case the settings have not
// been read.
int VEKDeframerClass::Init()
{
    m_pInSocket = std::make_unique<SocketCnt>(m_ProtocolType, g_eServer);
    m_pSendSocket = std::make_unique<ClientSocket>();
    if (m_pInSocket->GetSocket() == nullptr && !m_bPlayBack)
        return 1;
    m_iMaxEStoreAge = _ReadSetting("c_max_estore_age", "kMaxEStoreAge", kMaxEStoreAge, vek::k_rnFeedAge);
    m_iMaxAsRcvdLogAge = _ReadSetting("c_max_as_rcvd_log_age", "kMaxAsRcvdLogAge", kMaxAsRcvdLogAge, vek::k_rnFeedAge);
    // Byte limits of at least one full packet.
    m_iMaxMessageBytes = _ReadSetting("c_max_message_bytes", "kMaxMessageBytes", kMaxMessageBytes, vek::k_rnFeedBytes);
    m_iMaxAssemblyBytes =
        _ReadSetting("c_max_assembly_bytes", "kMaxAssemblyBytes", kMaxAssemblyBytes, vek::k_rnFeedBytes);
    return 0;
}

int VEKDeframerClass::_OpenInput()
{
    // The synchronous input is opened by device name alone, without a port; a name given to
    // SetDevice goes before the configured host.
    if (m_ProtocolType == g_eSYNC)
        return m_pInSocket->Open(!m_pszDevice.empty() ? m_pszDevice.c_str() : m_pszRecvHost.c_str());
    return m_pInSocket->Open(m_pszRecvHost.c_str(), m_pszRecvPort.c_str(), nullptr, nullptr);
}

// Called on each pass of the main loop. During playback the listening socket is never opened, so
// it must not be asked for a client.
void VEKDeframerClass::_AcceptFeed()
{
    if (m_ProtocolType != g_eTCP || m_bPlayBack)
        return;
    SocketCnt* pLink = m_pInSocket->GetClient();
    if (pLink == nullptr)
        return;
    // The newest connection wins: a feed that comes back after losing its
    // line is never shut out by a connection whose end never came.
    if (m_pFeedLink) {
        Say("DF|Feed connection replaced.$\n");
        // The packet was built on the old link's pointer, so it is dropped before the reset below
        // destroys that link.
        m_pInPacket.reset();
    }
    m_pFeedLink.reset(pLink);
    m_pInPacket = std::make_unique<Packet>(m_pFeedLink.get());
    // Each connection gets a new packet, so the debug level has to be set again.
    if (m_iCRCDebug > 0)
        m_pInPacket->SetCRCDebug(m_iCRCDebug);
    Say("DF|Feed connection accepted.$\n");
}

// The packet goes before the link it was built on. With m_pInPacket null, the main loop stops
// receiving until _AcceptFeed supplies another.
void VEKDeframerClass::_CloseFeed()
{
    m_pInPacket.reset();
    m_pFeedLink.reset();
    Say("DF|Feed connection closed.$\n");
}

// Waits up to 60 seconds for input on the listening or input socket, the accepted feed link or the
// send server. Returns what select returns: the number of ready descriptors, 0 on timeout,
// negative on error. Run counts only 0 as a timeout.
int VEKDeframerClass::WaitForSocketSelect()
{
    fd_set readSet;
    FD_ZERO(&readSet);
    int iHighest = -1;
    const int iLinkFd = m_pFeedLink ? m_pFeedLink->GetSocketFd() : -1;
    const int iInputFd = !m_bPlayBack && m_pInSocket ? m_pInSocket->GetSocketFd() : -1;
    // A descriptor of -1 stands for a source that is absent and is passed over, because FD_SET
    // must not be given a negative number.
    for (int iFd : {iInputFd, iLinkFd, m_pSendSocket ? m_pSendSocket->GetSocketFd() : -1}) {
        if (iFd >= 0) {
            FD_SET(iFd, &readSet);
            iHighest = std::max(iHighest, iFd);
        }
    }
    if (iHighest <= 0)
        return 0;
    timeval timeout{60, 0};
    return select(iHighest + 1, &readSet, nullptr, nullptr, &timeout);
}

// Feeds one capture record through the same ProcessInboundPacket as live input. Returns 1 for a
// record and 0 when no more can be read; clearing m_bPlayBack then sends Run back to waiting on
// sockets while queued messages go out.
int VEKDeframerClass::_PlayBackOne()
{
    CapturePkt record;
    if (GetCapturePkt(record) < 0) {
        m_bPlayBack = 0;
        m_PlayBackStream.close();
        return 0;
    }
    // One packet without a socket is made on first use and reused for later records; it is filled
    // by Load, never by receiving.
    if (!m_pPlayBackPacket)
        m_pPlayBackPacket = std::make_unique<Packet>(static_cast<SocketCnt*>(nullptr));
    m_pPlayBackPacket->Reset();
    m_pPlayBackPacket->Load(record.m_aucPayload, record.m_iLength);
    ProcessInboundPacket(m_pPlayBackPacket.get());
    return 1;
}

void VEKDeframerClass::_LockText()
{
    Say("DF|Doing plock...$\n");
    std::vector<std::pair<uintptr_t, size_t>> ranges;
    dl_iterate_phdr(FindText, &ranges);
    // A refused lock is only reported, and the run goes on with that segment unlocked.
    for (const auto& [uiStart, uiSize] : ranges)
        if (mlock(reinterpret_cast<void*>(uiStart), uiSize) != 0)
            Say("DF|plock failed, text not locked.$\n");
    Say("DF|Done plock$\n");
}

// Each pass takes in at most one packet, then deals with the send server. Returns -1 when the
// input cannot be opened, 0 when a capture or playback has finished, and 1 after three timeouts
// without traffic between them.
int VEKDeframerClass::Run()
{
    // Remembers how the run began, since m_bPlayBack drops to 0 at the end of the file; the two
    // together mean that playback has finished.
    const bool bPlayBack = m_bPlayBack != 0;
    if (!bPlayBack) {
        if (_OpenInput() < 0)
            return -1;
        // For TCP the opened socket only accepts connections, so the input packet is made later by
        // _AcceptFeed.
        if (m_ProtocolType != g_eTCP)
            m_pInPacket = std::make_unique<Packet>(m_pInSocket.get());
        if (m_pInPacket && m_iCRCDebug > 0)
            m_pInPacket->SetCRCDebug(m_iCRCDebug);
    }
    // A dump or capture run never connects, which leaves m_pOutPacket null; the loop below tests
    // for that before using it.
    if (_DUMP_LEVEL == 0 && !IsDoingRawCapture()) {
        _ConnectSendServer("DF|*** Warning: No Send Server Found at Startup.$\n");
        _SendRegistration();
    }
    Say("Entering main loop\n");
    Flush();
    int iInSocketTimeOuts = 0;
    if (m_bPlock)
        _LockText();

    for (;;) {
        // While a playback file has records nothing is waited for.
        if (!m_bPlayBack && WaitForSocketSelect() == 0) {
            ++iInSocketTimeOuts;
            Say("WaitForSocketSelect() TIMED OUT, iInSocketTimeOuts=" + std::to_string(iInSocketTimeOuts) + "\n");
            // With waits of 60 seconds each, three silent ones end the run after about three
            // minutes. A received packet or a complete server answer starts the count again.
            if (iInSocketTimeOuts >= 3)
                break;
        }
        _AcceptFeed();
        if (m_bPlayBack) {
            if (_PlayBackOne() > 0)
                iInSocketTimeOuts = 0;
        } else if (m_pInPacket) {
            const int iReceived = m_pInPacket->Receive(0);
            if (iReceived > 0) {
                iInSocketTimeOuts = 0;
                if (IsDoingRawCapture()) {
                    DoRawCapture(*m_pInPacket);
                    if (m_bCaptureDone)
                        return 0;  // the capture is all this run was for
                } else {
                    ProcessInboundPacket(m_pInPacket.get());
                }
            } else if (iReceived < 0 && m_ProtocolType == g_eTCP) {
                _CloseFeed();  // the feed hung up: wait for its next connection
            }
        }
        // Without an output side nothing is queued for sending, so a playback can end as soon as
        // its file does.
        if (_DUMP_LEVEL != 0 || IsDoingRawCapture() || !m_pOutPacket) {
            if (bPlayBack && !m_bPlayBack)
                return 0;
            continue;
        }
        const int iResponse = m_pOutPacket->Receive(0);
        if (iResponse == k_iPacketComplete) {
            ProcessResponsePacket(m_pOutPacket.get());
            iInSocketTimeOuts = 0;
            // The answer just processed may have set m_bReady, which permits one message; sending
            // it clears the flag until the next answer.
            ServiceOutputQueues();
        } else if (iResponse == k_iPacketPending) {
            // No complete answer has come, but the server may still be ready from an earlier one
            // that found the queues empty, so a message queued since then can go out now.
            ServiceOutputQueues();
        } else {
            Complainf("DF|### ERROR: Read dropped out with: %d\n", iResponse);
            Complainf("%c", '\0');
            _Reconnect("DF|*** Warning: No Send Server Found.\n");
            // A new connection has to begin with the registration, as at startup, before messages
            // are sent on it.
            _SendRegistration();
            continue;
        }
        // A played-back run ends once everything it produced has gone out.
        if (bPlayBack && !m_bPlayBack && QueuedCount() == 0)
            return 0;
    }
    return 1;
}
