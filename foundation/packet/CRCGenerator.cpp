/*
 * Builds the lookup tables of both CRC generators. The builders are constexpr, so the tables are
 * constant-initialised and ready before any static constructor runs.
 */
#include "foundation/packet/CRCGenerator.h"

namespace {

// CCITT polynomial 0x1021, most significant bit first.
constexpr std::array<uint16_t, 256> MakeCRC16Table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? ((value << 1) ^ 0x1021) : (value << 1);
        // Entry 1 starts as 0x0100, reaches the top bit at the last step and becomes 0x11021; the
        // cast drops the carry, leaving 0x1021.
        table[i] = static_cast<uint16_t>(value);
    }
    return table;
}

// Reflected polynomial 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCRC32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? ((value >> 1) ^ 0xEDB88320u) : (value >> 1);
        table[i] = value;
    }
    return table;
}

}  // namespace

const std::array<uint16_t, 256> CRC16Generator::mg_usCRC16Table = MakeCRC16Table();
const std::array<uint32_t, 256> CRC32Generator::mg_ulCRC32Table = MakeCRC32Table();
