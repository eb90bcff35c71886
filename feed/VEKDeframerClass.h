// The feed receiver's application: reads framed feed packets from one input
// link (TCP, UDP, a dialled serial line or the synchronous card), keeps the
// messages addressed to this unit, reassembles messages and file transfers
// and hands each completed message to the local send server.
#pragma once

#include "feed/BuildNexo.h"
#include "foundation/app/VEKAppClass.h"
#include "foundation/core/FdOutStream.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/net/SocketCnt.h"

#include <initializer_list>
#include <list>
#include <memory>
#include <string>

class ClientSocket;
class CmdData;
class DIFAccess;
class Packet;
class Select;

// One record of a capture file: 0x16 0x16, the payload's length (16 bits,
// big-endian), the payload, 0x17 0x17.
struct CapturePkt {
    unsigned char m_aucPayload[512];
    int m_iLength = 0;
};

class VEKDeframerClass : public VEKAppClass {
public:
    static constexpr int kMaxEStoreAge = 604800;
    static constexpr int kMaxAsRcvdLogAge = 604800;
    // Bytes one message in assembly may collect (its address, then its
    // body), and bytes all of them may hold together: records
    // c_max_message_bytes and c_max_assembly_bytes, these by default.
    static constexpr int kMaxMessageBytes = 1048576;
    static constexpr int kMaxAssemblyBytes = 16777216;
    // Messages being assembled at one time (addresses and bodies each); the
    // oldest is given up for a new one beyond this.
    static constexpr size_t k_iMaxUnfinished = 1024;
    static constexpr const char* k_szAppName = "dove30";
    // Service names that move the built-in ports (the numbers are the defaults).
    static constexpr const char* k_szSendService = "vek_send_server";
    static constexpr const char* k_szFeedTCPService = "vek_feed_tcp";
    static constexpr const char* k_szFeedUDPService = "vek_feed_udp";

    VEKDeframerClass();
    ~VEKDeframerClass() override;

    void SetConnection(ProtocolType eProtocol);
    // Listen address of the TCP and UDP inputs (loopback unless changed).
    void SetListenAddress(const char* pszHost);
    const char* SetDevice(const char* pszName);
    int SetPlayBack(const char* pszFile);
    void SetPriority(int iPriority);
    void EnableRawCapture(const char* pszFile, long lKBytes);
    int IsDoingRawCapture() const;
    void DoRawCapture(Packet& packet);
    int GetCapturePkt(CapturePkt& record);
    void SetCRCDebug(int iLevel) { m_iCRCDebug = iLevel; }
    void SetPlock(int bOn) { m_bPlock = bOn; }

    int Init();
    int Run() override;
    int WaitForSocketSelect();

    // Message assembly.
    void ProcessInboundPacket(Packet* pPacket);
    BuildNexo* AddIncomplete(unsigned long ulID, const MsgHeader& header, const char* pszText, int iLength);
    BuildNexo* AddMessage(unsigned long ulID, long lSeq, const MsgHeader* pHeader);
    void DeleteIncomplete(unsigned long ulID);
    BuildNexo* IsIncomplete(unsigned long ulID);
    BuildNexo* IsForMe(unsigned long ulID);
    void DeleteMessage(BuildNexo* pMessage);
    char* IsMe(const char* pszAddress);
    void BuildNexoPacket(CmdData& cmd, BuildNexo* pMessage);
    void KillEStoreDupes(const std::string& name, unsigned long ulID);
    void KillEStoreExpired(unsigned long ulID);

    // Output side.
    void ProcessResponsePacket(Packet* pPacket);
    void ServiceOutputQueues();

    size_t QueuedCount() const { return m_QueueA.size() + m_QueueB.size(); }

private:
    using MessageList = std::list<BuildNexo*>;

    void _PrintConfiguration() const;
    // The record's number under its row of the record numbers' table, or
    // iDefault when the record is missing or its number refused.
    int _ReadSetting(const char* pszKey, const char* pszDefaultText, int iDefault, const vek::RecordNumber& row);
    void _ConnectSendServer(const char* pszWarning);
    void _SendRegistration();
    void _Reconnect(const char* pszWarning);
    void _DestroyFrom(MessageList& list, BuildNexo* pMessage);
    // Takes a message out of assembly and forgets the bytes it holds.
    void _TakeOut(MessageList& list, MessageList::iterator it);
    void _Track(MessageList& list, BuildNexo* pMessage);
    void _MakeRoom(MessageList& list);
    // The message to give up first: the oldest that is not a transfer, else
    // the oldest transfer; null when the lists are empty. pOwner receives its
    // list.
    BuildNexo* _Oldest(std::initializer_list<MessageList*> lists, MessageList*& pOwner);
    void _GiveUp(MessageList& list, BuildNexo* pMessage);
    // Appends data to a message in assembly within the byte limits; false
    // when the message itself was given up for them.
    bool _Collect(MessageList& list, BuildNexo* pMessage, const void* pvData, int iLength);
    // Only the transfer being fed keeps its files open.
    void _PutAsideOtherTransfers(const BuildNexo* pMessage);
    void _Queue(BuildNexo* pMessage);
    int _OpenInput();
    // TCP: takes a waiting feed connection in place of the current one;
    // others: nothing to do.
    void _AcceptFeed();
    void _CloseFeed();
    int _PlayBackOne();
    void _LockText();

    int m_iMaxEStoreAge = kMaxEStoreAge;
    int m_iMaxAsRcvdLogAge = kMaxAsRcvdLogAge;
    int m_iMaxMessageBytes = kMaxMessageBytes;
    int m_iMaxAssemblyBytes = kMaxAssemblyBytes;
    long m_lAssemblyBytes = 0;  // data held by m_IncompleteList and m_MessageList
    unsigned long m_ulArrivals = 0;
    int m_iCRCDebug = 0;
    MessageList m_MessageList;
    MessageList m_IncompleteList;
    MessageList m_QueueB;
    MessageList m_QueueA;
    std::unique_ptr<DIFAccess> m_pDifAccess;
    std::unique_ptr<Select> m_pSelect;
    ProtocolType m_ProtocolType = g_eSYNC;
    std::unique_ptr<SocketCnt> m_pInSocket;
    std::unique_ptr<SocketCnt> m_pFeedLink;  // TCP: the accepted feed connection
    std::unique_ptr<ClientSocket> m_pSendSocket;
    std::unique_ptr<Packet> m_pInPacket;
    std::unique_ptr<Packet> m_pOutPacket;
    int m_bReady = 0;
    int m_bOnAir = 0;
    std::string m_pszSendHost = "localhost";
    std::string m_pszSendPort = "9000";
    std::string m_pszRecvHost;
    std::string m_pszRecvTCPPort = "7001";
    std::string m_pszRecvTCPHost = "localhost";
    std::string m_pszRecvUDPPort = "1700";
    std::string m_pszRecvUDPHost = "localhost";
    std::string m_pszRecvSLPPort = "ttyd2";
    std::string m_pszRecvSLPHost = "localhost";
    std::string m_pszRecvSYNCPort = "";
    std::string m_pszRecvSYNCHost = "wan00";
    std::string m_pszRecvPort;
    int m_bPlayBack = 0;
    std::string m_pszCapFile;
    vek::FdInStream m_PlayBackStream;
    std::unique_ptr<Packet> m_pPlayBackPacket;
    std::string m_pszDevice;  // empty: none
    int m_bPlock = 1;
    long m_lRawCaptureLimit = 0;
    long m_lRawCaptured = 0;
    vek::FdOutStream m_RawCaptureStream;
    bool m_bCaptureDone = false;
};
