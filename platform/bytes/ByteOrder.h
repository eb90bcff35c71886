// Integers stored as bytes in a fixed order: big-endian for the unit's own
// file formats, the wire, the record files and the card link; little-endian
// for the outside formats that use it (GIF, ESD). Every reader and writer of
// such fields goes through these calls, so the byte order is written out once.
#pragma once

#include <cstdint>

namespace byteorder {

inline uint16_t GetBe16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t GetBe32(const unsigned char* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint64_t GetBe64(const unsigned char* p) { return (uint64_t{GetBe32(p)} << 32) | GetBe32(p + 4); }

inline void PutBe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void PutBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void PutBe64(unsigned char* p, uint64_t v)
{
    PutBe32(p, static_cast<uint32_t>(v >> 32));
    PutBe32(p + 4, static_cast<uint32_t>(v));
}

inline uint16_t GetLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t GetLe32(const unsigned char* p) { return uint32_t{GetLe16(p)} | (uint32_t{GetLe16(p + 2)} << 16); }

inline uint64_t GetLe64(const unsigned char* p) { return uint64_t{GetLe32(p)} | (uint64_t{GetLe32(p + 4)} << 32); }

inline void PutLe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace byteorder
