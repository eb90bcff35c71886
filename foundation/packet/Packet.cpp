/*
 * Collects bytes in a growing buffer and moves them over a socket in one of two ways. In
 * transparent mode the whole buffer is one message; otherwise it is cut into fragments, each
 * headed by a packet id and a sequence word, and put together again on receipt. Load appends at
 * m_uiDataSize, while Unload reads from m_pucData. A receive error in the fragment path sets
 * k_ulResync, which makes Unload return nothing until the flag is cleared by Reset, a newly
 * started packet or a completed one.
 */
#include "foundation/packet/Packet.h"

#include "foundation/log/Console.h"
#include "foundation/net/DataSocket.h"
#include "foundation/net/SocketCnt.h"
#include "platform/bytes/ByteOrder.h"

#include <cstdlib>
#include <cstring>

// Shared by all packets of the process, so that successive packets carry different ids and a
// receiver can tell where one gives way to the next.
long Packet::mg_lLastPacketID = 0;

// Ends the program when memory runs out, so callers use the result without a check.
UCHAR* Packet::_Allocate(unsigned long ulSize)
{
    UCHAR* tmp = static_cast<UCHAR*>(std::malloc(ulSize));
    if (tmp == NULL) {
        vek::ConsoleErr("Packet: assertion \"tmp != NULL\" failed: no memory for the buffer\n");
        std::abort();
    }
    return tmp;
}

Packet::Packet(DataSocket* pSocket) : m_pStSocket(pSocket)
{
    m_pucBuffer = _Allocate(static_cast<unsigned long>(m_iBufferSize));
    m_pucData = m_pucBuffer;
}

// There is no DataSocket here; transparent mode keeps Send and Receive off the fragment path,
// which would use it.
Packet::Packet(SocketCnt* pContainer) : Packet(static_cast<DataSocket*>(nullptr))
{
    m_pSocket = pContainer;
    m_iTransparentMode = 1;
}

Packet::~Packet() { std::free(m_pucBuffer); }

// The buffer keeps its grown size for the next use.
void Packet::Reset()
{
    m_uiDataSize = 0;
    m_ulFlags = 0;
    m_pucData = m_pucBuffer;
}

unsigned Packet::Remaining() const
{
    const UCHAR* pucEnd = m_pucBuffer + m_uiDataSize;
    // The read position can lie behind the end, for example after StripCRC when everything had
    // been read; that counts as nothing left.
    return m_pucData < pucEnd ? static_cast<unsigned>(pucEnd - m_pucData) : 0;
}

int Packet::_Grow(unsigned uiNeeded)
{
    const unsigned uiCapacity = static_cast<unsigned>(m_iBufferSize);
    if (uiCapacity - m_uiDataSize >= uiNeeded)
        return 0;
    // At least 512 bytes (or the request) at a time, and at least doubling, so
    // a large packet costs a few copies rather than one per fragment.
    unsigned long ulStep = uiNeeded <= 512 ? 512 : uiNeeded;
    // With a capacity of 512, 500 bytes used and 100 needed, the new size is 1024. A full buffer
    // of 2048 that needs 700 more goes to 4096.
    if (ulStep < uiCapacity)
        ulStep = uiCapacity;
    if (uiNeeded > static_cast<unsigned>(INT32_MAX) - m_uiDataSize)
        return -1;
    unsigned long ulNew = uiCapacity + ulStep;
    // The cut still leaves enough room, since the test above made sure that the used and needed
    // bytes together fit.
    if (ulNew > INT32_MAX)
        ulNew = INT32_MAX;
    UCHAR* tmp = _Allocate(ulNew);
    std::memcpy(tmp, m_pucBuffer, m_uiDataSize);
    std::free(m_pucBuffer);
    m_pucBuffer = tmp;
    // The old position pointed into the freed buffer. Reading starts again from the first byte
    // after a growth.
    m_pucData = m_pucBuffer;
    m_iBufferSize = static_cast<int>(ulNew);
    return 0;
}

// Failure shows only as an unchanged size, so a caller has to compare the result with the total it
// expects.
int Packet::Load(const void* pvData, int iCount)
{
    if (iCount <= 0 || _Grow(static_cast<unsigned>(iCount)) != 0)
        return static_cast<int>(m_uiDataSize);
    std::memcpy(m_pucBuffer + m_uiDataSize, pvData, static_cast<size_t>(iCount));
    m_uiDataSize += static_cast<unsigned>(iCount);
    return static_cast<int>(m_uiDataSize);
}

// May deliver fewer bytes than asked for; the caller has to check the count.
int Packet::Unload(void* pvData, int iCount)
{
    if ((m_ulFlags & k_ulResync) || iCount <= 0)
        return 0;
    const unsigned uiCount = std::min(static_cast<unsigned>(iCount), Remaining());
    std::memcpy(pvData, m_pucData, uiCount);
    m_pucData += uiCount;
    return static_cast<int>(uiCount);
}

int Packet::Send()
{
    if (static_cast<int>(m_uiDataSize) < 0) {
        vek::ConsoleErr(" ---> #### ERROR: m_uiDataSize < 0 - returning -1 ");
        return k_iPacketBadSize;
    }
    if (m_iTransparentMode) {
        const int iSize = static_cast<int>(m_uiDataSize);
        const int iResult = m_pSocket->SendMsg(m_pucBuffer, iSize);
        m_uiDataSize = 0;
        if (iResult < 0) {
            vek::ConsoleErr("SendMsg error: %d\n", k_iPacketSendRefused);
            return k_iPacketSendRefused;
        }
        return iSize;
    }
    return _SendFragments();
}

// Two and a half times k_iFragmentData goes out as three fragments with the sequence words 0, 1
// and 0x80000002, the top bit marking the last. An empty packet sends nothing and returns 0.
int Packet::_SendFragments()
{
    // Packet ids are 32 bits on the wire and 0 means "none": skip it at the wrap.
    mg_lLastPacketID = (mg_lLastPacketID + 1) & 0xFFFFFFFFL;
    if (mg_lLastPacketID == 0)
        mg_lLastPacketID = 1;
    m_lPacketID = mg_lLastPacketID;
    m_lSequence = 0;
    UCHAR aucFragment[k_iFragmentHeader + k_iFragmentData];
    unsigned uiOffset = 0;
    int iSent = 0;
    int iResult = 0;
    while (m_uiDataSize > 0) {
        unsigned uiTake = k_iFragmentData;
        if (m_uiDataSize <= static_cast<unsigned>(k_iFragmentData)) {
            uiTake = m_uiDataSize;
            m_lSequence |= 0x80000000L;
        }
        byteorder::PutBe32(aucFragment, static_cast<uint32_t>(m_lPacketID));
        byteorder::PutBe32(aucFragment + 4, static_cast<uint32_t>(m_lSequence));
        std::memcpy(aucFragment + k_iFragmentHeader, m_pucBuffer + uiOffset, uiTake);
        ++m_lSequence;
        if (m_pStSocket->SendMsg(aucFragment, static_cast<int>(k_iFragmentHeader + uiTake)) < 0) {
            iResult = k_iPacketSendRefused;
            break;
        }
        m_uiDataSize -= uiTake;
        uiOffset += uiTake;
        iSent += static_cast<int>(uiTake);
    }
    m_lPacketID = 0;
    return iResult < 0 ? iResult : iSent;
}

int Packet::Receive(int iBlocking)
{
    return m_iTransparentMode ? _ReceiveMessage(iBlocking) : _ReceiveFragments(iBlocking);
}

int Packet::_ReceiveMessage(int iBlocking)
{
    // A link in error or hung up counts as input, so the receive reports it.
    if (!iBlocking && m_pSocket->Poll() == 0)
        return k_iPacketPending;
    const int iCount = m_pSocket->RecvMsg(m_pucBuffer, m_iBufferSize);
    if (iCount < 0)
        return k_iPacketLinkError;
    if (iCount == 0)
        return k_iPacketPending;
    m_uiDataSize = static_cast<unsigned>(iCount);
    m_pucData = m_pucBuffer;
    return k_iPacketComplete;
}

int Packet::_StartPacket(uint32_t uiID)
{
    m_lPacketID = static_cast<long>(uiID);
    m_lSequence = 0;
    m_uiDataSize = 0;
    return 0;
}

// The id, the next sequence and the bytes so far are members, so a call that returns
// k_iPacketPending in mid-packet is continued by the next call.
int Packet::_ReceiveFragments(int iBlocking)
{
    UCHAR aucFragment[k_iFragmentHeader + k_iFragmentData];
    for (;;) {
        int iCount = 0;
        if (iBlocking || m_pStSocket->Poll() != 0)
            iCount = m_pStSocket->RecvMsg(aucFragment, k_iFragmentHeader + k_iFragmentData);
        if (iCount == 0)
            return k_iPacketPending;
        if (iCount < 0)
            return k_iPacketLinkError;
        if (iCount < k_iFragmentHeader) {
            m_ulFlags |= k_ulResync;
            return k_iPacketBadSize;
        }
        const uint32_t uiID = byteorder::GetBe32(aucFragment);
        const uint32_t uiWord = byteorder::GetBe32(aucFragment + 4);
        const bool bLast = (uiWord & 0x80000000u) != 0;
        const long lIndex = static_cast<long>(uiWord & 0x7FFFFFFFu);

        // An id of 0 means that no packet is in progress.
        if (m_lPacketID == 0) {
            _StartPacket(uiID);
        } else if (static_cast<uint32_t>(m_lPacketID) != uiID) {
            // The first fragment with another id is reported and dropped; the next one with
            // another id starts a packet. If packet 8 breaks into packet 7, its fragment 0 is
            // lost, its fragment 1 is then out of order, and a following packet 9 is received from
            // its start.
            if (!(m_ulFlags & k_ulResync)) {
                m_ulFlags |= k_ulResync;
                return k_iPacketForeign;
            }
            m_ulFlags &= ~k_ulResync;
            _StartPacket(uiID);
        }
        // Counted up even when the index is wrong, so after a lost fragment the expected number
        // stays behind and the rest of that packet is refused too.
        const long lExpected = m_lSequence++;
        if (lIndex != lExpected) {
            m_ulFlags |= k_ulResync;
            return k_iPacketOutOfOrder;
        }
        const unsigned uiData = static_cast<unsigned>(iCount - k_iFragmentHeader);
        if (m_uiDataSize + uiData > m_uiMaxSize) {
            // A packet whose end never comes must not eat the memory: give it
            // up and wait for the next one. This fragment counts as lost, so
            // the packet's later fragments are refused as out of order rather
            // than reassembled into a packet of their own.
            m_ulFlags |= k_ulResync;
            m_lSequence = lExpected;
            m_uiDataSize = 0;
            std::free(m_pucBuffer);
            m_iBufferSize = 512;
            m_pucBuffer = _Allocate(static_cast<unsigned long>(m_iBufferSize));
            m_pucData = m_pucBuffer;
            return k_iPacketTooLarge;
        }
        Load(aucFragment + k_iFragmentHeader, static_cast<int>(uiData));
        if (bLast) {
            // Lets Unload deliver again and leaves no id behind, so the next fragment begins a new
            // packet.
            m_ulFlags &= ~k_ulResync;
            m_lPacketID = 0;
            m_lSequence = 0;
            m_pucData = m_pucBuffer;
            return k_iPacketComplete;
        }
    }
}

// Covers the data from the start of the buffer, whatever the read position.
uint16_t Packet::ComputeCRC()
{
    if (m_uiDataSize > static_cast<unsigned>(m_iBufferSize)) {
        vek::ConsoleErr("!?!?!?! Too much data for buffer! !?!?!?!\nm_uiDataSize=%um_iBufferSize=%d\n", m_uiDataSize,
                        m_iBufferSize);
        return 0;
    }
    m_CRC.Init();
    for (unsigned i = 0; i < m_uiDataSize; ++i)
        m_CRC += m_pucBuffer[i];
    return m_CRC();
}

void Packet::AppendCRC()
{
    // Computed before the two bytes are loaded, as they would otherwise be part of the sum.
    const uint16_t usCRC = ComputeCRC();
    UCHAR aucCRC[2];
    byteorder::PutBe16(aucCRC, usCRC);
    Load(aucCRC, 2);
}

int Packet::CheckCRC()
{
    if (m_uiDataSize < 2)
        return 0;
    const unsigned uiSize = m_uiDataSize;
    const uint16_t usGiven = byteorder::GetBe16(m_pucBuffer + uiSize - 2);
    // The size is shortened for the computation and then restored: with 10 bytes, the sum covers
    // bytes 0 to 7 and is compared with bytes 8 and 9. The CRC stays in the packet until StripCRC.
    m_uiDataSize = uiSize - 2;
    const uint16_t usComputed = ComputeCRC();
    m_uiDataSize = uiSize;
    if (usGiven == usComputed)
        return 1;
    if (m_iCRCDebug) {
        vek::ConsoleOut("CRC dump [");
        vek::ConsoleFlush();
        for (unsigned i = 0; i < uiSize; ++i) {
            const UCHAR c = m_pucBuffer[i];
            if (c >= 32 && c <= 127)
                vek::ConsoleOut("%c", c);
            else
                vek::ConsoleOut("{%u}", c);
        }
        vek::ConsoleOut("] DONE\n");
    }
    return 0;
}

// Takes the last two bytes off without looking at them, so CheckCRC has to come first.
void Packet::StripCRC() { m_uiDataSize = m_uiDataSize >= 2 ? m_uiDataSize - 2 : 0; }
