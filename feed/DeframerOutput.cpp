// The output side: the send-server connection and registration, the
// server's ready answers and the two output queues.
#include "feed/VEKDeframerClass.h"

#include "feed/Trace.h"
#include "foundation/net/DataSocket.h"
#include "foundation/packet/NexoData.h"
#include "foundation/packet/Packet.h"

#include <unistd.h>

using feed::Complain;

namespace {

constexpr char k_szRegistration[] = "DEFRAMER";

// The registration record: target -1, type 0, no expiration, no select.
void LoadRegistration(Packet& packet)
{
    NexoData record;
    record.m_iTarget = -1;
    record.PutData(k_szRegistration, sizeof k_szRegistration);
    packet.Reset();
    record.Serialize(packet);
}

}  // namespace

void VEKDeframerClass::_ConnectSendServer(const char* pszWarning)
{
    while (m_pSendSocket->Open(m_pszSendHost.c_str(), m_pszSendPort.c_str()) < 0) {
        Complain(pszWarning);
        sleep(1);
    }
    m_pOutPacket = std::make_unique<Packet>(m_pSendSocket.get());
}

void VEKDeframerClass::_Reconnect(const char* pszWarning)
{
    m_pSendSocket->Close();
    _ConnectSendServer(pszWarning);
}

void VEKDeframerClass::_SendRegistration()
{
    // A failed send shows on the next poll of the connection.
    LoadRegistration(*m_pOutPacket);
    m_pOutPacket->Send();
    m_pOutPacket->Reset();
}

void VEKDeframerClass::ProcessResponsePacket(Packet* pPacket)
{
    NexoData answer;
    if (answer.Deserialize(*pPacket) == 0 && answer.Target() == -1 && answer.Data() != nullptr) {
        const AirState eState = vek::CommandId(k_aAirStates, static_cast<const char*>(answer.Data()), k_iNoAirState);
        if (eState != k_iNoAirState) {
            m_bReady = 1;
            m_bOnAir = eState == k_iOnAir ? 1 : 0;
        }
    }
    pPacket->Reset();
}

void VEKDeframerClass::ServiceOutputQueues()
{
    MessageList* pQueue = nullptr;
    if (m_bReady && !m_QueueA.empty())
        pQueue = &m_QueueA;
    else if (m_bReady && !m_bOnAir && !m_QueueB.empty())
        pQueue = &m_QueueB;
    else
        return;
    BuildNexo* pMessage = pQueue->front();
    NexoData record;
    record.m_iTarget = -1;
    record.PutDataType(pMessage->m_MsgHeader.m_lDataType);
    record.PutMessageExpiration(pMessage->m_MsgHeader.m_ulExpiration);
    record.PutSelect(pMessage->m_szSelect);
    record.PutData(pMessage->m_pcData.data(), static_cast<unsigned>(pMessage->m_iDataLength));
    m_pOutPacket->Reset();
    record.Serialize(*m_pOutPacket);
    bool bSent = true;
    while (m_pOutPacket->Send() < 0) {
        Complain("ERROR: SendSocket Error - bytes read != bytes send. \n");
        bSent = false;
        _Reconnect("*** Warning: No Send Server Found.\n");
        // The new connection starts with the registration; the message
        // waits for the next answer.
        LoadRegistration(*m_pOutPacket);
    }
    m_pOutPacket->Reset();
    m_bReady = 0;
    if (bSent) {
        pQueue->pop_front();
        delete pMessage;
    }
}
