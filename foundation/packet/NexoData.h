// The payload of every communication-manager and send-server message.
#pragma once

#include "foundation/packet/WireBytes.h"
#include "platform/tables/CommandTable.h"

#include <algorithm>
#include <cstdint>
#include <memory>

class Packet;

// The status words that acknowledge a command (with target -1) and answer
// the send server: off air and on air.
inline constexpr const char* k_szOffAir = "RA";
inline constexpr const char* k_szOnAir = "RC";
enum AirState : int { k_iNoAirState = -1, k_iOffAir = 0, k_iOnAir = 1 };
inline constexpr vek::Command<AirState> k_aAirStates[] = {{k_iOffAir, k_szOffAir}, {k_iOnAir, k_szOnAir}};

// Results of NexoData::Deserialize for a packet that ends early, by the part
// that came short (its message names the step, the result's negative).
inline constexpr int k_iNexoLengthShort = -1;
inline constexpr int k_iNexoTypeShort = -2;
inline constexpr int k_iNexoTargetShort = -3;
inline constexpr int k_iNexoExpirationShort = -4;
inline constexpr int k_iNexoSelectLengthShort = -5;
inline constexpr int k_iNexoSelectShort = -6;
inline constexpr int k_iNexoDataShort = -7;

class NexoData {
public:
    NexoData() = default;
    NexoData(const NexoData& other);
    NexoData& operator=(const NexoData& other);
    ~NexoData() = default;

    int Target() const { return m_iTarget; }
    int DataType() const { return m_iDataType; }
    unsigned long MessageExpiration() const { return m_ulMessageExpiration; }
    // After a read that came short: the length announced, which the block
    // need not hold.
    unsigned DataLength() const { return m_uiDataLength; }
    // The data block; a received block is always followed by a zero byte.
    void* Data() { return m_Data.Data(); }
    const void* Data() const { return m_Data.Data(); }
    // The select text, or null when none is set.
    const char* Select() const { return m_pSelect.get(); }

    void PutTarget(int iTarget) { m_iTarget = iTarget; }
    void PutDataType(int iType) { m_iDataType = iType; }
    void PutMessageExpiration(unsigned long ulExpiration)
    {
        m_ulMessageExpiration = static_cast<uint32_t>(ulExpiration);
    }
    // A copy of text; null removes the select.
    void PutSelect(const char* pszText);
    void PutData(const void* pvData, unsigned uiLength);

    // Appends the record to the packet; the packet's data size.
    int Serialize(Packet& packet) const;
    // Reads the record from the packet's read position: 0, or the part that
    // came short (k_iNexoLengthShort ... k_iNexoDataShort).
    int Deserialize(Packet& packet);
    void Print(int iDoit) const;

    // Set directly by the daemons that fill a record.
    int m_iTarget = -1;
    uint32_t m_ulMessageExpiration = 0;

private:
    // The data bytes the block holds: the data length, except after a read
    // that came short, which keeps the announced length without its bytes.
    unsigned HeldLength() const { return std::min(m_uiDataLength, m_Data.Capacity()); }

    int m_iDataType = 0;
    unsigned m_uiDataLength = 0;
    DataBlock m_Data;
    std::unique_ptr<char[]> m_pSelect;
    unsigned m_uiSelectLength = 0;  // with its zero byte; 0 when none
};

// Sends on packet's connection the registration that names a process to the
// communication manager: a record of its own with the identity as target and
// the name (with its zero byte) as data. Every new connection needs it: the
// manager routes nothing to a connection it does not know by name. The
// packet layer's send result.
int SendRegistration(Packet& packet, int iIdentity, const char* pszName);
