// The growable data blocks of the payloads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// A payload's data block: a capacity that only grows, and always one zero
// byte behind it so a received text is terminated whatever its length.
class DataBlock {
public:
    // Null until the first allocation.
    unsigned char* Data() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    const unsigned char* Data() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    unsigned Capacity() const { return m_bytes.empty() ? 0 : static_cast<unsigned>(m_bytes.size() - 1); }

    // A new block of exactly uiCapacity bytes keeping the first uiKeep bytes.
    void Replace(unsigned uiCapacity, unsigned uiKeep = 0)
    {
        std::vector<unsigned char> fresh(static_cast<size_t>(uiCapacity) + 1, 0);
        if (uiKeep > 0 && !m_bytes.empty())
            std::memcpy(fresh.data(), m_bytes.data(), std::min<size_t>(uiKeep, m_bytes.size() - 1));
        m_bytes.swap(fresh);
    }
    // Replace when smaller than uiCapacity; then make sure a block exists.
    void Reserve(unsigned uiCapacity)
    {
        if (m_bytes.empty() || Capacity() < uiCapacity)
            Replace(uiCapacity, Capacity());
    }
    void Zero() { std::fill(m_bytes.begin(), m_bytes.end(), 0); }
    void Free()
    {
        m_bytes.clear();
        m_bytes.shrink_to_fit();
    }

private:
    std::vector<unsigned char> m_bytes;
};
