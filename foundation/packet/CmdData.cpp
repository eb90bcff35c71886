/*
 * Holds the two message payloads and converts them to and from the big-endian bytes of a Packet. A
 * payload is filled through its constructor or Put methods, Serialize appends it to a packet, and
 * Deserialize reads the fields back in the same order. The lengths in the header structures say
 * how much of each buffer is in use, so the Put methods change buffer and length together.
 * Deserialize compares incoming lengths with what the packet still holds before it reserves memory
 * for them.
 */
#include "foundation/packet/CmdData.h"

#include "foundation/log/Console.h"
#include "foundation/packet/Packet.h"
#include "platform/bytes/ByteOrder.h"

#include <cstring>

namespace {

// Room kept behind a feed message's data for its CRC.
constexpr unsigned k_uiCRCRoom = 2;

}  // namespace

// ---- CmdData

CmdData::CmdData(int iPriority, unsigned long ulMessageID, unsigned long ulSequence, unsigned long ulFlags,
                 unsigned uiDataLength, const void* pvData)
{
    m_header.m_usDataLength = static_cast<uint16_t>(uiDataLength);
    m_header.m_usPriority = static_cast<uint16_t>(iPriority);
    m_header.m_ulMessageID = static_cast<uint32_t>(ulMessageID);
    // The flags keep just their top byte and the sequence is cut to its mask, so neither can spill
    // into the other: flags 0x81000005 contribute 0x81000000.
    m_header.m_ulControl = static_cast<uint32_t>((ulFlags & 0xFF000000UL) | (ulSequence & k_ulSequenceMask));
    m_Data.Replace(uiDataLength + k_uiCRCRoom);
    // With a null pvData the length is set and the room made, but nothing is copied.
    if (uiDataLength > 0 && pvData != nullptr)
        std::memcpy(m_Data.Data(), pvData, uiDataLength);
}

CmdData::CmdData(const CmdData& other) : m_header(other.m_header)
{
    const unsigned uiLength = other.m_header.m_usDataLength;
    m_Data.Replace(uiLength + (other.IsCRCValid() ? 0 : k_uiCRCRoom));
    if (uiLength > 0)
        std::memcpy(m_Data.Data(), other.m_Data.Data(), uiLength);
}

CmdData& CmdData::operator=(const CmdData& other)
{
    // Without this check PutData could replace the very buffer it is about to copy from.
    if (this == &other)
        return *this;
    // The length is left to PutData, which sets it along with the bytes and reuses the present
    // buffer when it is large enough.
    m_header.m_usPriority = other.m_header.m_usPriority;
    m_header.m_ulMessageID = other.m_header.m_ulMessageID;
    m_header.m_ulControl = other.m_header.m_ulControl;
    PutData(other.m_Data.Data(), other.m_header.m_usDataLength, 0);
    return *this;
}

void CmdData::PutSequence(unsigned long ulSequence)
{
    m_header.m_ulControl =
        (m_header.m_ulControl & ~k_ulSequenceMask) | static_cast<uint32_t>(ulSequence & k_ulSequenceMask);
}

// Writes at an offset and makes the end of the written part the new end of the data. With 10 bytes
// stored, 3 bytes at offset 2 leave a length of 5, not 10, and need a capacity of 7 with the CRC
// room. Negative arguments are ignored without a report.
void CmdData::PutData(const void* pvData, int iLength, int iOffset)
{
    if (iLength < 0 || iOffset < 0)
        return;
    const unsigned uiNeeded = static_cast<unsigned>(iLength + iOffset) + k_uiCRCRoom;
    if (m_Data.Data() == nullptr || m_Data.Capacity() < uiNeeded)
        m_Data.Replace(uiNeeded, static_cast<unsigned>(iOffset));
    if (iLength > 0 && pvData != nullptr)
        std::memcpy(m_Data.Data() + iOffset, pvData, static_cast<size_t>(iLength));
    m_header.m_usDataLength = static_cast<uint16_t>(iLength + iOffset);
}

// Appends 12 header bytes and then the data, without a CRC. The result is the size of the whole
// packet, including anything loaded earlier.
int CmdData::Serialize(Packet& packet) const
{
    unsigned char header[12];
    byteorder::PutBe16(header, m_header.m_usDataLength);
    byteorder::PutBe16(header + 2, m_header.m_usPriority);
    byteorder::PutBe32(header + 4, m_header.m_ulMessageID);
    byteorder::PutBe32(header + 8, m_header.m_ulControl);
    packet.Load(header, 12);
    packet.Load(m_Data.Data(), m_header.m_usDataLength);
    return packet.GetDataSize();
}

int CmdData::Deserialize(Packet& packet)
{
    unsigned char header[12];
    // Checking Remaining first leaves a packet that is too short unread.
    if (packet.Remaining() < sizeof header || packet.Unload(header, 12) != 12)
        return k_iPayloadHeaderShort;
    m_header.m_usDataLength = byteorder::GetBe16(header);
    m_header.m_usPriority = byteorder::GetBe16(header + 2);
    m_header.m_ulMessageID = byteorder::GetBe32(header + 4);
    m_header.m_ulControl = byteorder::GetBe32(header + 8);
    const unsigned uiLength = m_header.m_usDataLength;
    // The length comes from the packet, so it must be covered by the bytes still there before it
    // is used to reserve and copy.
    if (uiLength > packet.Remaining())
        return k_iPayloadDataShort;
    m_Data.Reserve(uiLength);
    packet.Unload(m_Data.Data(), static_cast<int>(uiLength));
    // The terminator lies one past the data and is not counted in the length, so Reserve has to
    // provide at least uiLength + 1 bytes.
    m_Data.Data()[uiLength] = '\0';
    return 0;
}

void CmdData::Print(int iFull) const
{
    if (!iFull) {
        // The short form splits the control word into sequence and top byte; the full form below
        // prints it whole.
        vek::ConsoleErr("Cmd: id=%u seq=%u len=%u pr=%u ctl=%x\n", m_header.m_ulMessageID,
                        m_header.m_ulControl & k_ulSequenceMask, static_cast<unsigned>(m_header.m_usDataLength),
                        static_cast<unsigned>(m_header.m_usPriority), m_header.m_ulControl >> 24);
        return;
    }
    vek::ConsoleOut("\n#### Cmd::Print() \n");
    vek::ConsoleOut(" ---> Priority     = %u\n", static_cast<unsigned>(m_header.m_usPriority));
    vek::ConsoleOut(" ---> Data Length  = %u\n", static_cast<unsigned>(m_header.m_usDataLength));
    vek::ConsoleOut(" ---> Message ID   = %u\n", m_header.m_ulMessageID);
    vek::ConsoleOut(" ---> Control      = %x\n", m_header.m_ulControl);
    vek::ConsoleOut(" ---> Data Block   = \n\n");
    Dump(m_Data.Data(), m_header.m_usDataLength);
    vek::ConsoleOut("\n");
}

// ---- QUAVData

QUAVData::QUAVData(const QUAVData& other) : m_info(other.m_info), m_iSystemHandler(other.m_iSystemHandler)
{
    // The lengths arrived with m_info, so the buffers are made to fit them exactly and the bytes
    // are copied by length, not as text.
    m_Address.Replace(other.m_info.m_uiAddressLength);
    if (other.m_info.m_uiAddressLength > 0)
        std::memcpy(m_Address.Data(), other.m_Address.Data(), other.m_info.m_uiAddressLength);
    PutFileURL(other.FileURL());
    m_Data.Replace(other.m_info.m_uiDataLength);
    if (other.m_info.m_uiDataLength > 0)
        std::memcpy(m_Data.Data(), other.m_Data.Data(), other.m_info.m_uiDataLength);
}

QUAVData& QUAVData::operator=(const QUAVData& other)
{
    // Self-assignment would make PutFileURL free the URL before copying it.
    if (this == &other)
        return *this;
    m_info.m_iSource = other.m_info.m_iSource;
    m_info.m_iPriority = other.m_info.m_iPriority;
    m_info.m_iDataType = other.m_info.m_iDataType;
    m_info.m_Storage = other.m_info.m_Storage;
    m_info.m_lELength = other.m_info.m_lELength;
    m_info.m_ulMsgID = other.m_info.m_ulMsgID;
    m_info.m_ulMsgExpire = other.m_info.m_ulMsgExpire;
    m_iSystemHandler = other.m_iSystemHandler;
    PutFileURL(other.FileURL());
    // A null address becomes an empty string, whose stored length is 1 for the terminator rather
    // than 0.
    PutAddress(other.Address() != nullptr ? other.Address() : "");
    PutData(other.m_Data.Data(), static_cast<int>(other.m_info.m_uiDataLength));
    vek::ConsoleOut("QUAVData::QUAVData() called\n");
    return *this;
}

// The stored length includes the terminator, so "ab" counts 3. The buffer is replaced only when
// too small; pszText must not be null.
void QUAVData::PutAddress(const char* pszText)
{
    const unsigned uiLength = static_cast<unsigned>(std::strlen(pszText) + 1);
    if (m_Address.Data() == nullptr || m_Address.Capacity() < uiLength)
        m_Address.Replace(uiLength);
    std::memcpy(m_Address.Data(), pszText, uiLength);
    m_info.m_uiAddressLength = uiLength;
}

void QUAVData::PutFileURL(const char* pszText)
{
    if (pszText == nullptr) {
        m_pszFileURL.reset();
        return;
    }
    const size_t uiLength = std::strlen(pszText) + 1;
    // The old URL is freed before the copy, so pszText must not point into it.
    m_pszFileURL.reset(new char[uiLength]);
    std::memcpy(m_pszFileURL.get(), pszText, uiLength);
}

// A null pvData with a positive length sets the length without copying; a negative length changes
// nothing.
void QUAVData::PutData(const void* pvData, int iLength)
{
    if (iLength < 0)
        return;
    const unsigned uiLength = static_cast<unsigned>(iLength);
    if (m_Data.Data() == nullptr || m_Data.Capacity() < uiLength)
        m_Data.Replace(uiLength);
    if (uiLength > 0 && pvData != nullptr)
        std::memcpy(m_Data.Data(), pvData, uiLength);
    m_info.m_uiDataLength = uiLength;
}

void QUAVData::PutData(const char* pszText) { PutData(pszText, static_cast<int>(std::strlen(pszText) + 1)); }

// Writes ten 4-byte fields, the address, a 4-byte URL length, the URL and the data. With the
// address "ab", no URL and 5 data bytes that adds 40 + 3 + 4 + 0 + 5 = 52 bytes. m_iSystemHandler
// is not sent, so it does not survive the trip.
int QUAVData::Serialize(Packet& packet) const
{
    unsigned char info[40];
    // The order here must match the indexes in Deserialize. Signed values pass through uint32_t
    // and are cast back there, so negative numbers are preserved.
    const uint32_t fields[10] = {
        static_cast<uint32_t>(m_info.m_iSource),
        static_cast<uint32_t>(m_info.m_iPriority),
        m_info.m_uiDataLength,
        m_info.m_uiAddressLength,
        static_cast<uint32_t>(m_info.m_iDataType),
        static_cast<uint32_t>(m_info.m_Storage),
        static_cast<uint32_t>(m_info.m_lELength),
        static_cast<uint32_t>(m_info.m_iCompressible),
        m_info.m_ulMsgID,
        m_info.m_ulMsgExpire,
    };
    for (int i = 0; i < 10; ++i)
        byteorder::PutBe32(info + 4 * i, fields[i]);
    packet.Load(info, 40);
    packet.Load(m_Address.Data(), static_cast<int>(m_info.m_uiAddressLength));
    // Zero stands for no URL. An empty URL sends 1 for its terminator, so the receiver can tell
    // the two apart.
    const uint32_t uiURL = m_pszFileURL ? static_cast<uint32_t>(std::strlen(m_pszFileURL.get()) + 1) : 0;
    unsigned char urlLength[4];
    byteorder::PutBe32(urlLength, uiURL);
    packet.Load(urlLength, 4);
    if (uiURL > 0)
        packet.Load(m_pszFileURL.get(), static_cast<int>(uiURL));
    packet.Load(m_Data.Data(), static_cast<int>(m_info.m_uiDataLength));
    return packet.GetDataSize();
}

int QUAVData::Deserialize(Packet& packet)
{
    unsigned char info[40];
    if (packet.Unload(info, 40) != 40)
        return k_iPayloadHeaderShort;
    uint32_t fields[10];
    for (int i = 0; i < 10; ++i)
        fields[i] = byteorder::GetBe32(info + 4 * i);
    m_info.m_iSource = static_cast<int32_t>(fields[0]);
    m_info.m_iPriority = static_cast<int32_t>(fields[1]);
    m_info.m_uiDataLength = fields[2];
    m_info.m_uiAddressLength = fields[3];
    m_info.m_iDataType = static_cast<int32_t>(fields[4]);
    m_info.m_Storage = static_cast<int32_t>(fields[5]);
    m_info.m_lELength = static_cast<int32_t>(fields[6]);
    m_info.m_iCompressible = static_cast<int32_t>(fields[7]);
    m_info.m_ulMsgID = fields[8];
    m_info.m_ulMsgExpire = fields[9];
    // Lengths come from outside: refused before anything is allocated for them.
    const uint32_t uiAddress = m_info.m_uiAddressLength;
    if (uiAddress > packet.Remaining()) {
        // Both lengths are cleared because neither buffer has been loaded yet. The later failures
        // clear just the data length, as the address is in place by then.
        m_info.m_uiAddressLength = 0;
        m_info.m_uiDataLength = 0;
        return k_iPayloadAddressShort;
    }
    m_Address.Reserve(uiAddress);
    packet.Unload(m_Address.Data(), static_cast<int>(uiAddress));
    m_Address.Data()[uiAddress] = '\0';
    unsigned char urlLength[4];
    // A missing URL length is reported as k_iPayloadDataShort; k_iPayloadUrlShort means the length
    // was read but the URL is cut short. In both cases the previous URL is kept.
    if (packet.Unload(urlLength, 4) != 4) {
        m_info.m_uiDataLength = 0;
        return k_iPayloadDataShort;
    }
    const uint32_t uiURL = byteorder::GetBe32(urlLength);
    if (uiURL != 0) {
        // This must come before the allocation: a length of 0xFFFFFFFF plus 1 would wrap to 0.
        if (uiURL > packet.Remaining()) {
            m_info.m_uiDataLength = 0;
            return k_iPayloadUrlShort;
        }
        m_pszFileURL.reset(new char[uiURL + 1]);
        packet.Unload(m_pszFileURL.get(), static_cast<int>(uiURL));
        // Ends the text even if the sender left out the terminator, so Print and strlen stop
        // inside the buffer.
        m_pszFileURL[uiURL] = '\0';
    } else {
        m_pszFileURL.reset();
    }
    const uint32_t uiData = m_info.m_uiDataLength;
    if (uiData > packet.Remaining()) {
        m_info.m_uiDataLength = 0;
        return k_iPayloadDataShort;
    }
    m_Data.Reserve(uiData);
    packet.Unload(m_Data.Data(), static_cast<int>(uiData));
    m_Data.Data()[uiData] = '\0';
    return 0;
}

void QUAVData::Print(int iDoit) const
{
    if (!iDoit)
        return;
    vek::ConsoleOut("#### QUAV::Print() \n\n");
    // A null pointer must not reach %s, so a missing address or URL prints as empty text.
    vek::ConsoleOut(" ---> Address        = %s\n", Address() != nullptr ? Address() : "");
    vek::ConsoleOut(" ---> FileURL        = %s\n", FileURL() != nullptr ? FileURL() : "");
    vek::ConsoleOut(" ---> Source         = %d\n", m_info.m_iSource);
    vek::ConsoleOut(" ---> Priority       = %d\n", m_info.m_iPriority);
    vek::ConsoleOut(" ---> System Handler = %d\n", m_iSystemHandler);
    vek::ConsoleOut(" ---> Data Length    = %u\n", m_info.m_uiDataLength);
    vek::ConsoleOut(" ---> Data Type      = %d\n", m_info.m_iDataType);
    vek::ConsoleOut(" ---> Storage        = %d\n", m_info.m_Storage);
    vek::ConsoleOut(" ---> ELength        = %d\n", m_info.m_lELength);
    vek::ConsoleOut(" ---> Data Block = \n\n");
    Dump(m_Data.Data(), static_cast<int>(m_info.m_uiDataLength));
    vek::ConsoleOut("\n");
}
