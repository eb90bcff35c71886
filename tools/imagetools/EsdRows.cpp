/*
 * Reads each line into a cleared record and copies it into the row buffer, which Allocate must
 * have sized first.
 */
#include "tools/imagetools/EsdRows.h"

#include <algorithm>

#include "tools/imagetools/ToolSupport.h"

namespace imagetools {

bool EsdRows::Allocate() { return imagetools::Allocate(m_aucRow, size_t(std::max(m_iWidth, 0))); }

int EsdRows::Next()
{
    std::memset(&m_stLine, 0, sizeof m_stLine);
    int iLine = m_esd.GetNextLine(m_stLine);
    // A negative result leaves the previous row as it was.
    if (iLine < 0)
        return iLine;
    // At width 5000, 4096 pixels are copied and 904 zeroed.
    const size_t nKeep = std::min<size_t>(m_aucRow.size(), k_iEsdLineSize);
    std::memcpy(m_aucRow.data(), m_stLine.Data, nKeep);
    std::fill(m_aucRow.begin() + static_cast<long>(nKeep), m_aucRow.end(), 0);
    return iLine;
}

}  // namespace imagetools
