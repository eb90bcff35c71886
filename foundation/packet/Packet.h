// The unit of exchange between processes: a growable byte buffer that payload
// records serialize into, with a read position, a CRC-16 and two ways onto a
// link: fragments over a TCP data socket, or whole messages over a SocketCnt.
#pragma once

#include "foundation/packet/CRCGenerator.h"

#include <cstdint>

class DataSocket;
class SocketCnt;

// Fragment header: packet id and index word, 4 bytes each.
inline constexpr int k_iFragmentHeader = 8;
// Data bytes of every fragment but the last.
inline constexpr int k_iFragmentData = 504;
// A packet being reassembled is given up beyond this many bytes.
inline constexpr unsigned k_uiMaxPacketSize = 16u * 1024u * 1024u;

// Results of Receive: a whole packet, or nothing (more) yet.
inline constexpr int k_iPacketComplete = 1;
inline constexpr int k_iPacketPending = 0;
// Failures: a bad size to send or a fragment too short for its header; a
// fragment of another packet; a fragment out of order; a packet beyond
// k_uiMaxPacketSize; a link that failed to receive or refused to send.
inline constexpr int k_iPacketBadSize = -1;
inline constexpr int k_iPacketForeign = -3;
inline constexpr int k_iPacketOutOfOrder = -4;
inline constexpr int k_iPacketTooLarge = -5;
inline constexpr int k_iPacketLinkError = -101;
inline constexpr int k_iPacketSendRefused = -102;

class Packet {
public:
    // Fragmenting mode over a connected TCP socket.
    explicit Packet(DataSocket* pSocket);
    // Message mode: the whole packet is one message of the container's link.
    explicit Packet(SocketCnt* pContainer);
    virtual ~Packet();
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    void Reset();
    // Appends n bytes; the new data size.
    int Load(const void* pvData, int iCount);
    // Copies up to n bytes from the read position; the number copied (0 while
    // resynchronising).
    int Unload(void* pvData, int iCount);
    // The data bytes handed over; k_iPacketBadSize or k_iPacketSendRefused.
    int Send();
    // k_iPacketComplete, k_iPacketPending or a failure (k_iPacketBadSize for
    // a short fragment, k_iPacketForeign ... k_iPacketLinkError).
    int Receive(int iBlocking);

    // Appends the CRC-16 of the data, high byte first.
    void AppendCRC();
    uint16_t ComputeCRC();
    // 1 when the last 2 data bytes are the CRC-16 of the bytes before them.
    int CheckCRC();
    void StripCRC();

    int GetDataSize() const { return static_cast<int>(m_uiDataSize); }
    // Bytes between the read position and the end of the data.
    unsigned Remaining() const;
    const UCHAR* GetData() const { return m_pucBuffer; }
    void SetCRCDebug(int iLevel) { m_iCRCDebug = iLevel; }
    // A packet being reassembled is given up (-5) beyond this many bytes;
    // k_uiMaxPacketSize unless set lower.
    void SetMaxSize(unsigned uiBytes) { m_uiMaxSize = uiBytes; }

private:
    static UCHAR* _Allocate(unsigned long ulSize);
    int _Grow(unsigned uiNeeded);
    int _SendFragments();
    int _ReceiveMessage(int iBlocking);
    int _ReceiveFragments(int iBlocking);
    int _StartPacket(uint32_t uiID);

    static constexpr unsigned long k_ulResync = 1;
    static long mg_lLastPacketID;

    DataSocket* m_pStSocket = nullptr;
    SocketCnt* m_pSocket = nullptr;
    CRC16Generator m_CRC;
    UCHAR* m_pucData = nullptr;
    int m_iBufferSize = 512;
    unsigned m_uiDataSize = 0;
    unsigned long m_ulFlags = 0;
    long m_lSequence = 0;
    long m_lPacketID = 0;
    int m_iTransparentMode = 0;
    int m_iCRCDebug = 0;
    unsigned m_uiMaxSize = k_uiMaxPacketSize;
    UCHAR* m_pucBuffer = nullptr;
};

// Hex dump of count bytes to standard output, 16 bytes a line.
void Dump(const void* pData, int iCount);
