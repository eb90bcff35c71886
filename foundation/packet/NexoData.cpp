/*
 * Turns a record into packet bytes and back. The layout is five big-endian 32-bit fields (data
 * length, type, target, expiration, select length), then the select text, then the data. Serialize
 * and Deserialize have to keep the same order. Copying and sending rely on HeldLength, because a
 * read that came short can leave a length larger than the block.
 */
#include "foundation/packet/NexoData.h"

#include "foundation/log/Console.h"
#include "foundation/packet/Packet.h"
#include "platform/bytes/ByteOrder.h"

#include <cstring>

namespace {

// On a short read the value stays unchanged, though the bytes that were there have been consumed.
bool UnloadU32(Packet& packet, uint32_t& uiValue)
{
    unsigned char bytes[4];
    if (packet.Unload(bytes, 4) != 4)
        return false;
    uiValue = byteorder::GetBe32(bytes);
    return true;
}

}  // namespace

// The copy takes the held length, not the announced one: with 100 bytes announced and a block
// capacity of 20, the copy has length 20.
NexoData::NexoData(const NexoData& other)
    : m_iTarget(other.m_iTarget), m_ulMessageExpiration(other.m_ulMessageExpiration), m_iDataType(other.m_iDataType),
      m_uiDataLength(other.HeldLength())
{
    PutSelect(other.Select());
    m_Data.Replace(m_uiDataLength);
    if (m_uiDataLength > 0)
        std::memcpy(m_Data.Data(), other.m_Data.Data(), m_uiDataLength);
}

NexoData& NexoData::operator=(const NexoData& other)
{
    // Needed for correctness: PutSelect frees the old text before copying, and PutData clears the
    // block before copying, so a self-assignment would lose both sources.
    if (this == &other)
        return *this;
    m_iTarget = other.m_iTarget;
    m_iDataType = other.m_iDataType;
    m_ulMessageExpiration = other.m_ulMessageExpiration;
    PutSelect(other.Select());
    PutData(other.m_Data.Data(), other.HeldLength());
    vek::ConsoleOut("NexoData::operator=(): called. \n");
    return *this;
}

void NexoData::PutSelect(const char* pszText)
{
    if (pszText == nullptr) {
        m_pSelect.reset();
        m_uiSelectLength = 0;
        return;
    }
    // The length counts the zero byte, so "AB" gives 3. An empty text gives 1 and stays distinct
    // from no select, which is 0.
    m_uiSelectLength = static_cast<unsigned>(std::strlen(pszText) + 1);
    m_pSelect.reset(new char[m_uiSelectLength]);
    std::memcpy(m_pSelect.get(), pszText, m_uiSelectLength);
}

void NexoData::PutData(const void* pvData, unsigned uiLength)
{
    // A block that is large enough is reused. It is cleared before the copy, so pvData must not
    // point into this record's own block. With a null pvData the length is still set.
    if (m_Data.Data() == nullptr || m_Data.Capacity() < uiLength)
        m_Data.Replace(uiLength);
    m_Data.Zero();
    if (uiLength > 0 && pvData != nullptr)
        std::memcpy(m_Data.Data(), pvData, uiLength);
    m_uiDataLength = uiLength;
}

int NexoData::Serialize(Packet& packet) const
{
    unsigned char header[20];
    const unsigned uiLength = HeldLength();
    byteorder::PutBe32(header, uiLength);
    byteorder::PutBe32(header + 4, static_cast<uint32_t>(m_iDataType));
    byteorder::PutBe32(header + 8, static_cast<uint32_t>(m_iTarget));
    byteorder::PutBe32(header + 12, m_ulMessageExpiration);
    byteorder::PutBe32(header + 16, m_uiSelectLength);
    int iTotal = 0;
    // Load returns the packet's whole size, so the running total matches only if the packet was
    // empty at the start. A mismatch is logged and the remaining steps still run. A select "AB"
    // and 5 data bytes end at 20 + 3 + 5 = 28.
    auto step = [&](int iStep, const void* pvBytes, unsigned uiCount) {
        iTotal += static_cast<int>(uiCount);
        const int iSize = packet.Load(pvBytes, static_cast<int>(uiCount));
        if (iSize != iTotal)
            vek::ConsoleErr("total = %d\nNexoData::Serialize(%d) load error bytes loaded = %d\n", iTotal, iStep, iSize);
    };
    for (int i = 0; i < 5; ++i)
        step(i + 1, header + 4 * i, 4);
    if (m_uiSelectLength != 0)
        step(6, m_pSelect.get(), m_uiSelectLength);
    step(7, m_Data.Data(), uiLength);
    if (iTotal != packet.GetDataSize())
        vek::ConsoleErr("total = %d\nNexoData::Serialize(8) error total != packet.GetDataSize() %d%d\n", iTotal, iTotal,
                        packet.GetDataSize());
    return packet.GetDataSize();
}

int NexoData::Deserialize(Packet& packet)
{
    // Fields read before a step that came short keep their new values.
    auto fail = [](int iShort) {
        vek::ConsoleErr("NexoData::Deserialize(%d) unload error\n", -iShort);
        return iShort;
    };
    uint32_t uiValue = 0;
    if (!UnloadU32(packet, uiValue))
        return fail(k_iNexoLengthShort);
    // Stored before the data is known to have arrived; if a later step fails, this announced
    // length remains.
    m_uiDataLength = uiValue;
    if (!UnloadU32(packet, uiValue))
        return fail(k_iNexoTypeShort);
    m_iDataType = static_cast<int32_t>(uiValue);
    if (!UnloadU32(packet, uiValue))
        return fail(k_iNexoTargetShort);
    m_iTarget = static_cast<int32_t>(uiValue);
    if (!UnloadU32(packet, m_ulMessageExpiration))
        return fail(k_iNexoExpirationShort);
    uint32_t uiSelect = 0;
    if (!UnloadU32(packet, uiSelect))
        return fail(k_iNexoSelectLengthShort);
    // Drops the select of an earlier read, so a message without one does not show the old text.
    PutSelect(nullptr);
    if (uiSelect != 0) {
        // Lengths come from outside: nothing is allocated beyond what arrived.
        if (uiSelect > packet.Remaining())
            return fail(k_iNexoSelectShort);
        // One byte more than announced, so the text is terminated even if the sender left out its
        // zero byte; the stored length stays the announced one.
        m_pSelect.reset(new char[uiSelect + 1]);
        m_uiSelectLength = uiSelect;
        packet.Unload(m_pSelect.get(), static_cast<int>(uiSelect));
        m_pSelect[uiSelect] = '\0';
    }
    // Tested after the select has been read, so what remains is available to the data alone.
    if (m_uiDataLength > packet.Remaining())
        return fail(k_iNexoDataShort);
    m_Data.Reserve(m_uiDataLength);
    m_Data.Zero();
    packet.Unload(m_Data.Data(), static_cast<int>(m_uiDataLength));
    return 0;
}

void NexoData::Print(int iDoit) const
{
    if (!iDoit)
        return;
    vek::ConsoleOut("#### Nexo::Print() \n\n");
    vek::ConsoleOut(" ---> Target      = %d\n", m_iTarget);
    vek::ConsoleOut(" ---> Data Length = %u\n", m_uiDataLength);
    vek::ConsoleOut(" ---> Expiration  = %u\n", m_ulMessageExpiration);
    vek::ConsoleOut(" ---> Data Type   = %d\n", m_iDataType);
    vek::ConsoleOut(" ---> Data Block  = \n\n");
    Dump(m_Data.Data(), static_cast<int>(HeldLength()));
    vek::ConsoleOut("\n");
}

int SendRegistration(Packet& packet, int iIdentity, const char* pszName)
{
    NexoData registration;
    registration.PutTarget(iIdentity);
    registration.PutData(pszName, static_cast<unsigned>(std::strlen(pszName) + 1));
    // Load appends, so whatever the packet still held has to go first. A name "ABC" then makes 20
    // + 4 = 24 bytes.
    packet.Reset();
    registration.Serialize(packet);
    return packet.Send();
}
