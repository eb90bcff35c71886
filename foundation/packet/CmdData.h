// Feed messages (a 12-byte header and the data) and the QUAV data record.
#pragma once

#include "foundation/packet/WireBytes.h"

#include <cstdint>
#include <memory>

class Packet;

// Flag bits of the control word; bits 0 to 23 hold the fragment's sequence.
inline constexpr uint32_t k_ulEStore = 0x01000000;
inline constexpr uint32_t k_ulAddress = 0x02000000;
inline constexpr uint32_t k_ulCompressed = 0x04000000;
inline constexpr uint32_t k_ulCRCValid = 0x08000000;
inline constexpr uint32_t k_ulFinal = 0x10000000;
inline constexpr uint32_t k_ulClassA = 0x40000000;
// The low 24 bits give sequences 0 to 16777215. A control word of 0x11000005, for example, is
// sequence 5 with k_ulFinal and k_ulEStore set.
inline constexpr uint32_t k_ulSequenceMask = 0x00FFFFFF;

// Results of Deserialize for a packet that ends early, by the part that came
// short: the message header or the record's information block, the address,
// the URL length or the data, the URL.
inline constexpr int k_iPayloadHeaderShort = -1;
inline constexpr int k_iPayloadAddressShort = -2;
inline constexpr int k_iPayloadDataShort = -3;
inline constexpr int k_iPayloadUrlShort = -4;

// The fields take 2 + 2 + 4 + 4 = 12 bytes, the size of the message header. The 16-bit length
// limits one message to 65535 data bytes.
struct CmdHeader {
    uint16_t m_usDataLength = 0;
    uint16_t m_usPriority = 0;
    uint32_t m_ulMessageID = 0;
    uint32_t m_ulControl = 0;
};

// One message: the header's numbers and the block with the data bytes. The length accessor reads
// the header and not the block, so the two have to change together; there is no setter for the
// length alone.
class CmdData {
public:
    CmdData() = default;
    CmdData(int iPriority, unsigned long ulMessageID, unsigned long ulSequence, unsigned long ulFlags,
            unsigned uiDataLength, const void* pvData);
    CmdData(const CmdData& other);
    CmdData& operator=(const CmdData& other);
    ~CmdData() = default;

    // The field is an unsigned 16-bit number, so a negative priority does not survive: -1 put in
    // comes back as 65535.
    int Priority() const { return m_header.m_usPriority; }
    unsigned DataLength() const { return m_header.m_usDataLength; }
    unsigned long MessageID() const { return m_header.m_ulMessageID; }
    unsigned long Sequence() const { return m_header.m_ulControl & k_ulSequenceMask; }
    unsigned long Control() const { return m_header.m_ulControl; }
    // Null while there is no block. The offset is not checked against the data length, so the
    // caller has to keep it inside the block.
    unsigned char* Data(int iOffset = 0) { return m_Data.Data() != nullptr ? m_Data.Data() + iOffset : nullptr; }

    bool IsEStore() const { return m_header.m_ulControl & k_ulEStore; }
    bool IsAddress() const { return m_header.m_ulControl & k_ulAddress; }
    bool IsCompressed() const { return m_header.m_ulControl & k_ulCompressed; }
    bool IsCRCValid() const { return m_header.m_ulControl & k_ulCRCValid; }
    bool IsFinal() const { return m_header.m_ulControl & k_ulFinal; }
    // The setters and clearers below change one bit each and leave the sequence and the other
    // flags as they are. They only mark the message: SetCompressed, for instance, does not touch
    // the data.
    void SetEStore() { m_header.m_ulControl |= k_ulEStore; }
    void SetAddress() { m_header.m_ulControl |= k_ulAddress; }
    void SetCompressed() { m_header.m_ulControl |= k_ulCompressed; }
    void SetCRCValid() { m_header.m_ulControl |= k_ulCRCValid; }
    void SetFinal() { m_header.m_ulControl |= k_ulFinal; }
    void ClearEStore() { m_header.m_ulControl &= ~k_ulEStore; }
    void ClearAddress() { m_header.m_ulControl &= ~k_ulAddress; }
    void ClearCompressed() { m_header.m_ulControl &= ~k_ulCompressed; }
    void ClearCRCValid() { m_header.m_ulControl &= ~k_ulCRCValid; }
    void ClearFinal() { m_header.m_ulControl &= ~k_ulFinal; }

    // Keeps the low 32 bits; where unsigned long has 64, anything above them is dropped.
    void PutMessageID(unsigned long ulID) { m_header.m_ulMessageID = static_cast<uint32_t>(ulID); }
    void PutPriority(int iPriority) { m_header.m_usPriority = static_cast<uint16_t>(iPriority); }
    void PutSequence(unsigned long ulSequence);
    // Copies length bytes in at offset (keeping the first offset bytes); the
    // data length becomes length + offset. Room for a CRC stays behind them.
    void PutData(const void* pvData, int iLength, int iOffset);

    int Serialize(Packet& packet) const;
    // 0, k_iPayloadHeaderShort or k_iPayloadDataShort.
    int Deserialize(Packet& packet);
    void Print(int iFull) const;

private:
    CmdHeader m_header;
    DataBlock m_Data;
};

enum StorageClass { g_eStoreNone = 0, g_eStoreMemory = 1, g_eStoreFile = 2 };

// A record with a fixed block of numbers and three parts of varying length: address, file URL and
// data. The address and data lengths are kept in the number block and have no setters of their
// own, so a caller cannot set them apart from the contents.
class QUAVData {
public:
    // Ten fields of four bytes each, 40 bytes in all. The fixed-width types keep that size the
    // same whether long has 32 or 64 bits.
    struct QuavInfo {
        int32_t m_iSource = 0;
        int32_t m_iPriority = 0;
        uint32_t m_uiDataLength = 0;
        uint32_t m_uiAddressLength = 0;
        int32_t m_iDataType = 0;
        // Held as a plain 32-bit number so that it has the same width as its neighbours; Storage()
        // turns it back into the enum.
        int32_t m_Storage = g_eStoreNone;
        int32_t m_lELength = 0;
        int32_t m_iCompressible = 0;
        uint32_t m_ulMsgID = 0;
        uint32_t m_ulMsgExpire = 0;
    };

    QUAVData() = default;
    // Copying is written out because the URL is held by a unique_ptr, which rules out a copy
    // generated by the compiler.
    QUAVData(const QUAVData& other);
    QUAVData& operator=(const QUAVData& other);
    ~QUAVData() = default;

    // The record keeps ownership of the text, so the pointer must not be freed or used after the
    // record is gone. It is null while there is no address block.
    const char* Address() const { return reinterpret_cast<const char*>(m_Address.Data()); }
    const char* FileURL() const { return m_pszFileURL.get(); }
    unsigned AddressSize() const { return m_info.m_uiAddressLength; }
    int Source() const { return m_info.m_iSource; }
    int Priority() const { return m_info.m_iPriority; }
    int SystemHandler() const { return m_iSystemHandler; }
    unsigned DataLength() const { return m_info.m_uiDataLength; }
    int DataType() const { return m_info.m_iDataType; }
    StorageClass Storage() const { return static_cast<StorageClass>(m_info.m_Storage); }
    long ELength() const { return m_info.m_lELength; }
    unsigned long MessageID() const { return m_info.m_ulMsgID; }
    unsigned long Expiration() const { return m_info.m_ulMsgExpire; }
    unsigned char* Data(int iOffset = 0) { return m_Data.Data() != nullptr ? m_Data.Data() + iOffset : nullptr; }

    void PutSource(int iSource) { m_info.m_iSource = iSource; }
    void PutPriority(int iPriority) { m_info.m_iPriority = iPriority; }
    void PutDataType(int iType) { m_info.m_iDataType = iType; }
    void PutStorage(StorageClass eStorage) { m_info.m_Storage = eStorage; }
    // Narrowed to 32 bits, as ELength() reads it back from the 32-bit field.
    void PutELength(long lLength) { m_info.m_lELength = static_cast<int32_t>(lLength); }
    void PutMessageID(unsigned long ulID) { m_info.m_ulMsgID = static_cast<uint32_t>(ulID); }
    void PutExpiration(unsigned long ulExpire) { m_info.m_ulMsgExpire = static_cast<uint32_t>(ulExpire); }
    void PutSystemHandler(int iHandler) { m_iSystemHandler = iHandler; }
    // Frees the text, so a pointer taken earlier from FileURL() is no longer valid; FileURL()
    // gives null from here on.
    void ClearFileURL() { m_pszFileURL.reset(); }
    void PutAddress(const char* pszText);
    void PutFileURL(const char* pszText);
    void PutData(const void* pvData, int iLength);
    void PutData(const char* pszText);

    int Serialize(Packet& packet) const;
    // 0, or the k_iPayload...Short of the part that came short.
    int Deserialize(Packet& packet);
    void Print(int iDoit) const;

private:
    QuavInfo m_info;
    DataBlock m_Address;
    std::unique_ptr<char[]> m_pszFileURL;
    DataBlock m_Data;
    // Kept outside m_info, so it is not among the numbers of the information block.
    int m_iSystemHandler = 0;
};
