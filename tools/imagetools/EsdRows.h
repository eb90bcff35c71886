// Lines of an ESD satellite image as rows of palette indices of the image's
// width: pixels a line does not deliver (a short line, or those beyond the
// reader's 4096-pixel line) are index 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imageio/EsdIn.h"

namespace imagetools {

class EsdRows {
public:
    EsdRows(EsdIn& esd, int iWidth) : m_esd(esd), m_iWidth(iWidth) {}
    // The row buffer; false when out of memory.
    bool Allocate();
    // Reads the next line into Indices(); its number (0 = top), or -1.
    int Next();
    const uint8_t* Indices() const { return m_aucRow.data(); }
    uint8_t* Indices() { return m_aucRow.data(); }

private:
    EsdIn& m_esd;
    int m_iWidth;
    ESDLine m_stLine{};
    std::vector<uint8_t> m_aucRow;
};

}  // namespace imagetools
