// The CRC generators of the packet layer. The CRC-16 is the one on the wire.
#pragma once

#include <array>
#include <cstdint>

typedef unsigned char UCHAR;

// Bytes are added one at a time with += and the running value is read with (), which changes
// nothing. Init must be called before reusing the object for another message.
class CRC16Generator {
public:
    CRC16Generator() { Init(); }
    void Init() { m_usCRCValue = 0xFFFF; }
    CRC16Generator& operator+=(UCHAR ucByte)
    {
        m_usCRCValue = static_cast<uint16_t>(mg_usCRC16Table[(m_usCRCValue ^ ucByte) & 0xFF] ^ (m_usCRCValue >> 8));
        return *this;
    }
    uint16_t operator()() const { return m_usCRCValue; }

private:
    static const std::array<uint16_t, 256> mg_usCRC16Table;
    uint16_t m_usCRCValue;
};

// The standard CRC-32 (IEEE 802.3).
class CRC32Generator {
public:
    CRC32Generator() { Init(); }
    void Init() { m_ulCRCValue = 0xFFFFFFFFu; }
    CRC32Generator& operator+=(UCHAR ucByte)
    {
        m_ulCRCValue = mg_ulCRC32Table[(m_ulCRCValue ^ ucByte) & 0xFF] ^ (m_ulCRCValue >> 8);
        return *this;
    }
    // The result is the complement of the running value, so no input gives 0. The CRC-16 is
    // returned uninverted and gives 0xFFFF.
    uint32_t operator()() const { return ~m_ulCRCValue; }

private:
    static const std::array<uint32_t, 256> mg_ulCRC32Table;
    uint32_t m_ulCRCValue;
};
