// Bounded reading of a character program (font-library private).
#pragma once

#include "foundation/fonts/ObjFnt.h"

#include <mutex>

std::recursive_mutex& ObjFntMutex();

// Reads the words of one program, never past its end.
class ProgReader {
public:
    explicit ProgReader(const chardesc* cd)
        : m_pNext(cd != nullptr ? cd->data : nullptr),
          m_iLeft(cd != nullptr && cd->data != nullptr && cd->datalen > 0 ? cd->datalen / 2 : 0)
    {
    }
    bool Get(short& word)
    {
        if (m_iLeft <= 0)
            return false;
        word = *m_pNext++;
        --m_iLeft;
        return true;
    }
    // The next n vertices (2 n words), or null when the program is shorter.
    short* Verts(int n)
    {
        if (n < 0 || 2 * n > m_iLeft)
            return nullptr;
        short* at = m_pNext;
        m_pNext += 2 * n;
        m_iLeft -= 2 * n;
        return at;
    }

private:
    short* m_pNext;
    int m_iLeft;
};
