// bitview: shows one of the unit's image files in a GLUT window, scaled to
// the 640 x 486 picture area above a 50-pixel information strip. A selection
// rectangle can be moved and sized with keys or placed with the left mouse
// button; S cuts the selected pixels out, shows them enlarged and saves them
// as "zoom.vek" in the working directory. Escape ends the program.
//
// The selection rectangle is kept in picture-area coordinates: x from the
// left, y from the bottom of the picture area (the top of the strip).
#pragma once

#include <memory>
#include <vector>

#include "imageio/VekIO.h"

class BitView {
public:
    static constexpr int k_iStripHeight = 50;
    static constexpr int k_iMaxSide = 16384;  // largest image side shown

    // Opens the file and sets up the window and its callbacks.
    explicit BitView(const char* pszFileName);
    // Runs the GLUT main loop; does not return.
    void Run();

    // Callbacks (also the operations the keys start).
    static void Keyboard(unsigned char ucKey, int x, int y);
    static void Mouse(int iButton, int iState, int x, int y);
    static void PassiveMotion(int x, int y);
    static void Display();
    static void Idle();
    static void Visibility(int iState);
    static void Reshape(int iWidth, int iHeight);

private:
    static void _DrawPicture();
    static void _DrawInfoStrip();
    static void _DrawText(int x, int y, const char* pszText);
    static void _MakePictureList();
    static void _SaveSelection();
    static void _ShowList(int iList);

    static char m_szBitmapFileName[256];
    static std::unique_ptr<ActualBitmap> m_pcAm;
    static std::vector<unsigned char> m_pucBuffer;
    static int m_iW, m_iH, m_iColLen;
    static int m_iIsInited;
    static int m_iMapChanged;
    static int m_iMouseX, m_iMouseY;
    static int m_iPrevMouseX, m_iPrevMouseY;
    static int m_iZoomX1, m_iZoomY1, m_iZoomX2, m_iZoomY2;
    static int m_iLLX, m_iLLY;
    static int m_iSW, m_iSH;
    static float m_fZoomX, m_fZoomY;
    static int m_iXScreen, m_iYScreen;
    static int m_iOrthoWidth, m_iOrthoHeight;
    static int m_iWindowHeight;
    static bool m_bPictureListMade;
};

// Which display list was shown last: 1 the whole picture, 2 a saved selection.
extern int g_iListNo;
