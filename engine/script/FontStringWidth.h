// The width of a text in a display-list font, in thousandths of the font's
// unit, as the renderer's display list measures it. The renderer provides the
// definition; programs without a display list link a stand-in of their own.
#pragma once

int getFontStringWidth(const char* fontID, const unsigned char* text);
