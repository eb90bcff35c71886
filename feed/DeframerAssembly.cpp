// Message assembly: CRC check, feed headers, addresses over one or more
// packets tested against the record database, bodies and file transfers.
#include "feed/VEKDeframerClass.h"

#include "feed/Trace.h"
#include "foundation/core/VekClock.h"
#include "foundation/packet/CmdData.h"
#include "foundation/packet/Packet.h"
#include "foundation/select/Select.h"

#include <algorithm>
#include <cstring>
#include <utility>

using feed::Complain;
using feed::Flush;
using feed::Mark;
using feed::Say;
using feed::Sayf;

namespace {

// Gives the first match in list order, or nullptr when nothing matches, so callers can test the
// result directly.
template <typename Pred>
BuildNexo* FindIn(std::list<BuildNexo*>& list, Pred pred)
{
    const auto it = std::find_if(list.begin(), list.end(), pred);
    return it != list.end() ? *it : nullptr;
}

}  // namespace

// Starts a message whose address spans several packets. The result is nullptr when _Collect gave
// the message up, in which case the object is already deleted.
BuildNexo* VEKDeframerClass::AddIncomplete(unsigned long ulID, const MsgHeader& header, const char* pszText,
                                           int iLength)
{
    // Room is made before the new message joins the list, so the newcomer cannot be the one given
    // up here.
    _MakeRoom(m_IncompleteList);
    auto* pMessage = new BuildNexo(ulID, header, nullptr, 0);
    // Sequence 0 has just been consumed, so the next address packet has to be 1.
    pMessage->m_ulNextSeq = 1;
    // Tracking comes before _Collect, whose search for the oldest message relies on finding this
    // one in a list.
    _Track(m_IncompleteList, pMessage);
    return _Collect(m_IncompleteList, pMessage, pszText, iLength) ? pMessage : nullptr;
}

// Starts the body of a message whose address matched. lSeq is the last address packet, so an
// address ending at 2 makes 3 the first body packet expected. Without a header the defaults apply:
// expiration 0, type 0.
BuildNexo* VEKDeframerClass::AddMessage(unsigned long ulID, long lSeq, const MsgHeader* pHeader)
{
    _MakeRoom(m_MessageList);
    auto* pMessage = new BuildNexo(ulID, pHeader != nullptr ? *pHeader : MsgHeader(), nullptr, 0);
    pMessage->m_ulNextSeq = static_cast<unsigned long>(lSeq) + 1;
    _Track(m_MessageList, pMessage);
    return pMessage;
}

// One counter serves both lists, so arrival numbers can be compared across them when _Oldest
// searches the two together.
void VEKDeframerClass::_Track(MessageList& list, BuildNexo* pMessage)
{
    pMessage->m_ulArrival = ++m_ulArrivals;
    list.push_back(pMessage);
}

void VEKDeframerClass::DeleteIncomplete(unsigned long ulID) { _DestroyFrom(m_IncompleteList, IsIncomplete(ulID)); }

BuildNexo* VEKDeframerClass::IsIncomplete(unsigned long ulID)
{
    return FindIn(m_IncompleteList, [ulID](const BuildNexo* p) { return p->m_ulMsgID == ulID; });
}

BuildNexo* VEKDeframerClass::IsForMe(unsigned long ulID)
{
    return FindIn(m_MessageList, [ulID](const BuildNexo* p) { return p->m_ulMsgID == ulID; });
}

// Only takes the message off the list; the object lives on and belongs to the caller, which hands
// it to _Queue.
void VEKDeframerClass::DeleteMessage(BuildNexo* pMessage)
{
    const auto it = std::find(m_MessageList.begin(), m_MessageList.end(), pMessage);
    if (it != m_MessageList.end())
        _TakeOut(m_MessageList, it);
}

// Gives the message's bytes back to the assembly total, the counterpart of the addition in
// _Collect. The length has to be read before the erase, which invalidates the iterator.
void VEKDeframerClass::_TakeOut(MessageList& list, MessageList::iterator it)
{
    m_lAssemblyBytes -= (*it)->m_iDataLength;
    list.erase(it);
}

// Removes and deletes the message, so pMessage must not be used afterwards. Null is accepted,
// which lets DeleteIncomplete pass on a failed lookup. The byte total changes only if the message
// was in the given list.
void VEKDeframerClass::_DestroyFrom(MessageList& list, BuildNexo* pMessage)
{
    if (pMessage == nullptr)
        return;
    const auto it = std::find(list.begin(), list.end(), pMessage);
    if (it != list.end())
        _TakeOut(list, it);
    delete pMessage;
}

// A feed that starts messages and never ends them must not fill the memory:
// beyond the limits the oldest unfinished message is given up. Transfers
// waiting for their packets go last: they hold little memory, and a class-A
// transfer given up keeps its files on disk for a later transmission.
void VEKDeframerClass::_MakeRoom(MessageList& list)
{
    MessageList* pOwner = nullptr;
    // The test is >= because the caller adds a message next: a list at the limit drops to one
    // below it and then returns to the limit.
    if (list.size() >= k_iMaxUnfinished)
        _GiveUp(list, _Oldest({&list}, pOwner));
}

// Finds the message to give up first and reports the list holding it through pOwner. If the lists
// are all empty the result is nullptr and pOwner is left as it was.
BuildNexo* VEKDeframerClass::_Oldest(std::initializer_list<MessageList*> lists, MessageList*& pOwner)
{
    // Pairs compare by their first member, and false sorts before true. A plain message with
    // arrival 9 ranks (false, 9), ahead of a transfer with arrival 3 at (true, 3), so the plain
    // one goes first although it is younger.
    const auto rank = [](const BuildNexo* p) {
        return std::make_pair(!p->m_pszEStoreFileName.empty(), p->m_ulArrival);
    };
    BuildNexo* pOldest = nullptr;
    for (MessageList* pList : lists) {
        for (BuildNexo* pMessage : *pList) {
            if (pOldest == nullptr || rank(pMessage) < rank(pOldest)) {
                pOldest = pMessage;
                pOwner = pList;
            }
        }
    }
    return pOldest;
}

void VEKDeframerClass::_GiveUp(MessageList& list, BuildNexo* pMessage)
{
    Complain("DF|VEKDeframerClass|Unfinished message " + std::to_string(pMessage->m_ulMsgID) + " given up$\n");
    _DestroyFrom(list, pMessage);
}

// Adds bytes to a message within the limits for one message and for all assembly together. False
// means pMessage has been deleted and the caller must drop its pointer; an empty block counts as
// success.
bool VEKDeframerClass::_Collect(MessageList& list, BuildNexo* pMessage, const void* pvData, int iLength)
{
    if (pvData == nullptr || iLength <= 0)
        return true;
    // Compares against the space left: with a limit of 1000 and 900 bytes held, 100 more fit,
    // while 101 end the message.
    if (iLength > m_iMaxMessageBytes - pMessage->m_iDataLength) {
        Complain("DF|VEKDeframerClass|Message " + std::to_string(pMessage->m_ulMsgID) + " longer than " +
                 std::to_string(m_iMaxMessageBytes) + " bytes given up$\n");
        _DestroyFrom(list, pMessage);
        return false;
    }
    // The message being fed is in the lists, so the search ends with it at
    // the latest.
    while (m_lAssemblyBytes + iLength > m_iMaxAssemblyBytes) {
        MessageList* pOwner = nullptr;
        BuildNexo* pOldest = _Oldest({&m_IncompleteList, &m_MessageList}, pOwner);
        // Has to be settled before _GiveUp deletes pOldest. A fed message without a transfer file
        // name ranks ahead of all waiting transfers, so it is itself given up before any of them.
        const bool bItself = pOldest == pMessage;
        _GiveUp(*pOwner, pOldest);
        if (bItself)
            return false;
    }
    pMessage->AddData(pvData, iLength);
    m_lAssemblyBytes += iLength;
    return true;
}

void VEKDeframerClass::_PutAsideOtherTransfers(const BuildNexo* pMessage)
{
    // At most one transfer holds its files: when this one does, no other.
    if (pMessage->HoldsFiles())
        return;
    for (BuildNexo* pOther : m_MessageList)
        if (pOther != pMessage && pOther->HoldsFiles())
            pOther->PutFilesAside();
}

// Looks the address up in the record database. A null result means no match; otherwise the text
// returned becomes the message's selection.
char* VEKDeframerClass::IsMe(const char* pszAddress)
{
    char* pszResult = m_pSelect->ExecHostCommands(pszAddress);
    Mark(pszResult != nullptr ? "+" : ".");
    return pszResult;
}

// Routes one packet by sequence and kind: sequence 0 opens a message, later address packets extend
// a split address, and the rest go to BuildNexoPacket if their message was accepted. A nonzero
// dump level only prints the packet and leaves the assembly state alone.
void VEKDeframerClass::ProcessInboundPacket(Packet* pPacket)
{
    if (_DUMP_LEVEL == 0) {
        if (!pPacket->CheckCRC()) {
            Complain("VEKDeframerClass::ProcessInboundPacket() pkt->CheckCRC() failed\n");
            pPacket->Reset();
            return;
        }
        pPacket->StripCRC();
    }
    CmdData cmd;
    const int iParsed = cmd.Deserialize(*pPacket);
    // Stands before the test of iParsed, so dump mode prints malformed packets too.
    if (_DUMP_LEVEL != 0) {
        cmd.Print(1);
        Sayf("DF|got msg %lu seq %lu\n", cmd.MessageID(), cmd.Sequence());
        Flush();
        return;
    }
    if (iParsed != 0) {
        Complain("VEKDeframerClass::ProcessInboundPacket() malformed packet dropped: " +
                 std::string(iParsed == -1 ? "shorter than its header" : "data shorter than its length") + "\n");
        return;
    }
    const unsigned long ulID = cmd.MessageID();
    const unsigned long ulSeq = cmd.Sequence();
    const char* pcData = reinterpret_cast<const char*>(cmd.Data());
    const int iLength = static_cast<int>(cmd.DataLength());

    if (ulSeq == 0) {
        if (!cmd.IsAddress()) {
            Complain("Command seq 0 is not address!\n");
            return;
        }
        // A repeated opening packet must not restart a message already taking its body, which
        // would lose what has arrived.
        if (IsForMe(ulID) != nullptr)
            return;
        // A new opening replaces a half-collected address with the same ID. This happens before
        // the length check, so an opening that is too short also discards the old part.
        DeleteIncomplete(ulID);
        if (iLength < MsgHeader::k_iSize) {
            Complain(
                "VEKDeframerClass::ProcessInboundPacket() malformed packet dropped: address shorter than its "
                "message header\n");
            return;
        }
        const MsgHeader header = MsgHeader::FromBytes(cmd.Data());
        if (cmd.IsFinal()) {
            // Packet data need not end in a zero byte, so the scan is bounded. With 40 data bytes,
            // 24 remain after the header; a zero at offset 10 of those gives a 10-character
            // address.
            const std::string address(pcData + MsgHeader::k_iSize,
                                      strnlen(pcData + MsgHeader::k_iSize, iLength - MsgHeader::k_iSize));
            // Without a match nothing is stored, and the later packets of this ID then find no
            // entry in either list and are ignored.
            if (const char* pszSelect = IsMe(address.c_str()))
                AddMessage(ulID, 0, &header)->SetSelect(pszSelect);
        } else {
            AddIncomplete(ulID, header, pcData + MsgHeader::k_iSize, iLength - MsgHeader::k_iSize);
        }
        return;
    }
    if (!cmd.IsAddress()) {
        if (BuildNexo* pMessage = IsForMe(ulID)) {
            BuildNexoPacket(cmd, pMessage);
        } else if (IsIncomplete(ulID) != nullptr) {
            Complain("Command address split but not completed!\n");
            DeleteIncomplete(ulID);
        }
        return;
    }
    // Address packets are taken strictly in order. While 2 is expected, a repeated 1 or an early 3
    // is ignored and the part collected so far keeps waiting for 2.
    BuildNexo* pAddress = IsIncomplete(ulID);
    if (pAddress == nullptr || pAddress->m_ulNextSeq != ulSeq)
        return;
    if (!_Collect(m_IncompleteList, pAddress, pcData, iLength))
        return;
    ++pAddress->m_ulNextSeq;
    if (!cmd.IsFinal())
        return;
    const std::string address = pAddress->DataText();
    // The header is passed by pointer into pAddress, so pAddress may be deleted only after this
    // call. Making room in AddMessage touches m_MessageList alone and cannot remove it.
    if (const char* pszSelect = IsMe(address.c_str()))
        AddMessage(ulID, static_cast<long>(ulSeq), &pAddress->m_MsgHeader)->SetSelect(pszSelect);
    DeleteIncomplete(ulID);
}

// Takes one body packet and, at the final one, queues or destroys the message. The caller must not
// use pMessage afterwards, since several paths delete it or pass it on.
void VEKDeframerClass::BuildNexoPacket(CmdData& cmd, BuildNexo* pMessage)
{
    const unsigned long ulSeq = cmd.Sequence();
    const unsigned long ulExpected = pMessage->m_ulNextSeq;
    bool bSkip = false;
    // What a break in sequence means depends on the class. With 5 expected, class A accepts 8 or
    // 4, each having its own place in the file; class B ends at 8 but skips 4 as a repeat; a
    // message with no class yet is destroyed in both cases.
    if (ulSeq != ulExpected) {
        switch (pMessage->m_DataClass) {
        case kClassA:
            if (!pMessage->IsTransferOpen()) {
                Say("VEKDeframerClass::BuildNexoPacket| kClassA missing first EStore pkt. Aborting\n");
                _DestroyFrom(m_MessageList, pMessage);
                return;
            }
            Mark("~");
            break;
        case kClassB:
            if (ulSeq > ulExpected) {
                // A class-B file is written in order: a lost packet spoils it.
                Say("VEKDeframerClass::BuildNexoPacket| kClassB packet lost. Aborting\n");
                _DestroyFrom(m_MessageList, pMessage);
                return;
            }
            Mark("*");
            bSkip = true;
            break;
        default: _DestroyFrom(m_MessageList, pMessage); return;
        }
    }
    // Segments are placed relative to m_EStoreSeqStart, so a lower number has no place in the
    // file. Returning here also leaves m_ulNextSeq unchanged.
    if (!bSkip && cmd.IsEStore() && pMessage->m_DataClass == kClassA && pMessage->IsTransferOpen() &&
        ulSeq < pMessage->m_EStoreSeqStart) {
        Complain("VEKDeframerClass::BuildNexoPacket| segment " + std::to_string(ulSeq) +
                 " before the transfer's first; packet dropped\n");
        return;
    }
    if (!bSkip) {
        // For class A this follows the packet just received: after a jump from 5 to 8, the next
        // one expected is 9.
        pMessage->m_ulNextSeq = ulSeq + 1;
        if (cmd.IsEStore()) {
            // The other transfers let go of their descriptors before this one opens or reopens its
            // own, which keeps at most one transfer holding files.
            _PutAsideOtherTransfers(pMessage);
            if (!pMessage->IsTransferOpen()) {
                if (cmd.Control() & k_ulClassA) {
                    Say("calling SetDataClass(kClassA)\nCONFIRMED\n");
                    pMessage->m_DataClass = kClassA;
                } else {
                    Say("calling SetDataClass(kClassB)\n");
                    pMessage->m_DataClass = kClassB;
                }
                // The order of this setup matters. The name must exist before KillEStoreDupes can
                // compare it, and an older message with the same name must be destroyed, closing
                // its files, before OpenEStoreFile works under that name.
                pMessage->SetEStoreFileName();
                KillEStoreExpired(pMessage->m_ulMsgID);
                if (pMessage->m_DataClass == kClassA) {
                    Say("SetEStoreSeqStart(" + std::to_string(ulSeq) + ")\n");
                    // Reaching this point out of sequence is impossible, because the switch above
                    // ends such messages, so the base is the packet that was expected.
                    pMessage->m_EStoreSeqStart = ulSeq;
                }
                KillEStoreDupes(pMessage->m_pszEStoreFileName, pMessage->m_ulMsgID);
                pMessage->m_EStoreMaxAge = m_iMaxEStoreAge;
                // A failed open does not end the message here. The class stays set, and that is
                // how the final packet recognises a file message with nothing to deliver.
                const int iOpened = pMessage->OpenEStoreFile();
                if (iOpened < 0)
                    Complain("VEKDeframerClass::BuildNexoPacket| OpenEStoreFile() FAILED\nretval=" +
                             std::to_string(iOpened));
            }
            if (pMessage->m_DataClass == kClassA) {
                // The status byte is 0x01 for an ordinary segment; the final one gets 0x81, the
                // same value with the top bit added.
                pMessage->AddFileData(cmd.Data(), static_cast<int>(cmd.DataLength()), ulSeq,
                                      cmd.IsFinal() ? 0x81 : 0x01);
            } else if (pMessage->AddFileData(cmd.Data(), static_cast<int>(cmd.DataLength())) !=
                       static_cast<int>(cmd.DataLength())) {
                Say("VEKDeframerClass::BuildNexoPacket| AddFileData FAILED!\n");
            }
        } else if (!_Collect(m_MessageList, pMessage, cmd.Data(), static_cast<int>(cmd.DataLength()))) {
            // _Collect has already deleted pMessage, so even the final flag must not be looked at.
            return;
        }
    }
    if (!cmd.IsFinal())
        return;
    // Set before the close, so that the flag as it stands after CloseEStoreFile decides below
    // between queueing and destroying.
    pMessage->m_bComplete = 1;
    if (pMessage->IsTransferOpen()) {
        // Needed again because a skipped packet bypassed the earlier call, and closing may have to
        // reopen this transfer's files.
        _PutAsideOtherTransfers(pMessage);
        Say("VEKDeframerClass::BuildNexoPacket| calling CloseEStoreFile()\n");
        pMessage->CloseEStoreFile();
    } else if (pMessage->m_DataClass != kClassNone) {
        // A file message whose file never opened has nothing to hand on.
        Complain("VEKDeframerClass::BuildNexoPacket| no transfer file for message " +
                 std::to_string(pMessage->m_ulMsgID) + "; not forwarded\n");
        pMessage->m_bComplete = 0;
    }
    if (!pMessage->m_bComplete) {
        Say("VEKDeframerClass::BuildNexoPacket| IsComplete() == FALSE\n");
        _DestroyFrom(m_MessageList, pMessage);
        return;
    }
    // The message leaves the assembly list before it is queued; otherwise the limits or a later
    // duplicate could delete an object the queue still holds.
    DeleteMessage(pMessage);
    _Queue(pMessage);
}

// Takes the message over for delivery. A negative data type selects m_QueueA; zero and positive
// types go to m_QueueB.
void VEKDeframerClass::_Queue(BuildNexo* pMessage)
{
    const bool bUrgent = pMessage->m_MsgHeader.m_lDataType < 0;
    (bUrgent ? m_QueueA : m_QueueB).push_back(pMessage);
    Say("DF|Queued message " + std::to_string(pMessage->m_ulMsgID) + (bUrgent ? " urgent" : " normal") + "$\n");
    Flush();
}

// Two messages must not work on the same transfer file, so the one already pending gives way to
// the message ulID, which is spared because it carries the name itself. An empty name matches
// nothing.
void VEKDeframerClass::KillEStoreDupes(const std::string& name, unsigned long ulID)
{
    if (name.empty())
        return;
    Say("VEKDeframerClass::KillEStoreDupes| EStoreFileName=[" + name + "]\n");
    BuildNexo* pOld = FindIn(
        m_MessageList, [&](const BuildNexo* p) { return p->m_ulMsgID != ulID && p->m_pszEStoreFileName == name; });
    if (pOld != nullptr) {
        Say("Deleting BuildNexo with pending EStoreFileName=" + name + "\n");
        _DestroyFrom(m_MessageList, pOld);
    }
}

// Destroys transfers whose expiry has passed, sparing ulID, which the caller is still setting up.
// An expiry equal to the current second is not yet expired, and messages without a transfer file
// name are left alone.
void VEKDeframerClass::KillEStoreExpired(unsigned long ulID)
{
    Say("VEKDeframerClass::KillEStoreExpired\n");
    const time_t tNow = vek::Now();
    for (auto it = m_MessageList.begin(); it != m_MessageList.end();) {
        Mark("itr|");
        BuildNexo* pMessage = *it;
        if (pMessage->m_ulMsgID == ulID) {
            Say("MsgID match\n");
            ++it;
        } else if (!pMessage->m_pszEStoreFileName.empty() && pMessage->IsExpired(tNow)) {
            Say("Deleting expired BuildNexo with pending EStoreFileName=" + pMessage->m_pszEStoreFileName + "\n");
            _TakeOut(m_MessageList, it);
            delete pMessage;
            // The erase invalidated the iterator, so the scan starts over. It still ends, because
            // each restart follows the removal of one message.
            it = m_MessageList.begin();
        } else {
            ++it;
        }
    }
    Say("DONE\n");
}
