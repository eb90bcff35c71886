// Stand-in for the display list's font measuring in programs and tests built
// without the renderer: every known font is 10 units a character wide.
#include "engine/script/FontStringWidth.h"

#include <cstring>

int getFontStringWidth(const char* fontID, const unsigned char* text)
{
    if (fontID == nullptr || text == nullptr || std::strcmp(fontID, "unknown") == 0)
        return 0;
    return static_cast<int>(std::strlen(reinterpret_cast<const char*>(text))) * 10000;
}
