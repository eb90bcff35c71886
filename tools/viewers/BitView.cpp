/*
 * Shows an image in a GLUT window with a movable selection rectangle and cuts the selected part
 * out into a file. The state is static because GLUT takes plain functions as callbacks, so a
 * process has one viewer. The constructor reads only the header; the pixels are read on the first
 * drawing and compiled into display list 1. Input callbacks change the rectangle and ask for a
 * redraw, and Display calls the list that g_iListNo names. Saving compiles list 2 and switches to
 * it, until m_iMapChanged brings list 1 back.
 */
#include "tools/viewers/BitView.h"

#include "imageio/ImageResult.h"

#include <GL/glut.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

int g_iListNo = 1;

char BitView::m_szBitmapFileName[256] = "";
std::unique_ptr<ActualBitmap> BitView::m_pcAm;
// Sized once for the whole picture and used again for each selection, which _SaveSelection clamps
// to the picture so that it fits.
std::vector<unsigned char> BitView::m_pucBuffer;
int BitView::m_iW = 0;
int BitView::m_iH = 0;
int BitView::m_iColLen = 0;
int BitView::m_iIsInited = 0;
// Starts at 1 so that the first drawing builds list 1. Later a 1 only sends the drawing back to
// the whole picture.
int BitView::m_iMapChanged = 1;
int BitView::m_iMouseX = 0;
int BitView::m_iMouseY = 0;
int BitView::m_iPrevMouseX = 0;
int BitView::m_iPrevMouseY = 0;
int BitView::m_iZoomX1 = 0;
int BitView::m_iZoomY1 = 0;
int BitView::m_iZoomX2 = 0;
int BitView::m_iZoomY2 = 0;
int BitView::m_iLLX = 270;
int BitView::m_iLLY = 193;
int BitView::m_iSW = 100;
int BitView::m_iSH = 100;
// Window pixels per image pixel: an image 1280 wide in the 640 area gives 0.5. Multiplying goes
// from image to window, dividing goes back.
float BitView::m_fZoomX = 1.0f;
float BitView::m_fZoomY = 1.0f;
int BitView::m_iXScreen = 640;
int BitView::m_iYScreen = 486;
int BitView::m_iOrthoWidth = 640;
int BitView::m_iOrthoHeight = 486;
int BitView::m_iWindowHeight = 486 + BitView::k_iStripHeight;
bool BitView::m_bPictureListMade = false;

namespace {

// Centres the 100 x 100 rectangle in the 640 x 486 area: (640 - 100) / 2 = 270 and (486 - 100) / 2
// = 193.
constexpr int k_iDefaultLLX = 270;
constexpr int k_iDefaultLLY = 193;
constexpr int k_iDefaultSide = 100;
constexpr unsigned char k_ucEscape = 27;

GLenum PixelFormat(int iChannels) { return iChannels == 3 ? GL_RGB : GL_RGBA; }

}  // namespace

BitView::BitView(const char* pszFileName)
{
    std::snprintf(m_szBitmapFileName, sizeof m_szBitmapFileName, "%s", pszFileName ? pszFileName : "");
    m_pcAm = std::make_unique<ActualBitmap>(vek::CommandLinePath(m_szBitmapFileName));
    int iDepth = 0, iByteFormat = 0;
    // An unreadable header, or a side outside 1 to 16384, leaves m_iIsInited at 0. The window
    // still opens, but it shows a notice instead of a picture and S saves nothing. At the limit,
    // with four channels, the buffer takes 1 GiB.
    if (m_pcAm->GetHeaderInfo(m_iW, m_iH, iDepth, iByteFormat) == 1 && m_iW > 0 && m_iH > 0 && m_iW <= k_iMaxSide &&
        m_iH <= k_iMaxSide) {
        // Has to agree with PixelFormat, which also takes three channels as RGB and all else as
        // four bytes per pixel.
        m_iColLen = iDepth == 3 ? 3 : 4;
        try {
            m_pucBuffer.assign(size_t(m_iW) * size_t(m_iH) * size_t(m_iColLen), 0);
            m_iIsInited = 1;
        } catch (const std::bad_alloc&) {
            m_pucBuffer.clear();
        }
    }
    if (m_iIsInited != 1) {
        m_iW = m_iH = m_iColLen = 0;
        std::printf("BitView::BitView() input file error: %s\n", m_szBitmapFileName);
        std::fflush(stdout);
    } else {
        m_fZoomX = float(m_iXScreen) / float(m_iW);
        m_fZoomY = float(m_iYScreen) / float(m_iH);
    }

    // The GLUT calls from here on need glutInit to have run; main calls it before it makes the
    // viewer.
    glutInitWindowPosition(500, 200);
    glutInitWindowSize(m_iXScreen, m_iYScreen + k_iStripHeight);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutCreateWindow(m_szBitmapFileName);
    glutKeyboardFunc(Keyboard);
    glutMouseFunc(Mouse);
    glutPassiveMotionFunc(PassiveMotion);
    glutDisplayFunc(Display);
    glutIdleFunc(Idle);
    glutVisibilityFunc(Visibility);
    glutReshapeFunc(Reshape);
}

void BitView::Run() { glutMainLoop(); }

void BitView::Keyboard(unsigned char ucKey, int, int)
{
    switch (ucKey) {
    case k_ucEscape: std::exit(0);
    case '+':
        // Moving the corner by one and the size by two keeps the centre in place: 270 with 100
        // becomes 269 with 102, both centred on 320.
        m_iLLX -= 1;
        m_iLLY -= 1;
        m_iSW += 2;
        m_iSH += 2;
        break;
    case '-':
        m_iLLX += 1;
        m_iLLY += 1;
        m_iSW -= 2;
        m_iSH -= 2;
        break;
    case '0':
        m_iLLX = k_iDefaultLLX;
        m_iLLY = k_iDefaultLLY;
        m_iSW = m_iSH = k_iDefaultSide;
        break;
    case 'L':
    case 'l': m_iLLX = std::max(0, m_iLLX - 1); break;
    case 'R':
    case 'r': m_iLLX = std::min(m_iXScreen, m_iLLX + 1); break;
    case 'D':
    case 'd': m_iLLY = std::max(0, m_iLLY - 1); break;
    case 'U':
    case 'u': m_iLLY = std::min(m_iYScreen, m_iLLY + 1); break;
    case 'W': m_iSW += 1; break;
    case 'w': m_iSW -= 1; break;
    case 'H': m_iSH += 1; break;
    case 'h': m_iSH -= 1; break;
    case 'S':
    case 's':
        // Returns without setting m_iMapChanged, since a 1 there would make the next drawing
        // replace the saved selection with the whole picture.
        _SaveSelection();
        glutPostRedisplay();
        return;
    default: glutPostRedisplay(); return;
    }
    m_iMapChanged = 1;
    glutPostRedisplay();
}

void BitView::Mouse(int iButton, int iState, int x, int y)
{
    if (iButton != GLUT_LEFT_BUTTON)
        return;
    // GLUT counts y from the top of the window, the drawing from the bottom. In a window 536 high,
    // y = 400 becomes 136, which is 86 above the strip.
    const int iFromBottom = m_iWindowHeight - y;
    if (iState == GLUT_DOWN) {
        m_iZoomX1 = x;
        m_iZoomY1 = iFromBottom;
        // The corner goes where the cursor is on the picture.
        m_iLLX = x;
        m_iLLY = iFromBottom - k_iStripHeight;
        m_iMapChanged = 1;
        glutPostRedisplay();
    } else {
        m_iZoomX2 = x;
        m_iZoomY2 = iFromBottom;
    }
}

void BitView::PassiveMotion(int x, int y)
{
    m_iMouseX = x;
    m_iMouseY = m_iWindowHeight - y;
}

void BitView::Idle()
{
    // PassiveMotion only notes the position; the redraw that refreshes the cursor line is asked
    // for here, once per change however many motion events came in between.
    if (m_iMouseX != m_iPrevMouseX || m_iMouseY != m_iPrevMouseY) {
        m_iPrevMouseX = m_iMouseX;
        m_iPrevMouseY = m_iMouseY;
        glutPostRedisplay();
        return;
    }
    // Nothing to do: give the processor back instead of spinning.
    const timespec stNap{0, 10 * 1000 * 1000};
    nanosleep(&stNap, nullptr);
}

void BitView::Visibility(int) { m_iMapChanged = 1; }

void BitView::Reshape(int iWidth, int iHeight)
{
    m_iWindowHeight = iHeight;
    glViewport(0, 0, iWidth, iHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One drawing unit is one window pixel: the picture area above the strip.
    glOrtho(0, m_iOrthoWidth, 0, m_iOrthoHeight + k_iStripHeight, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Rows lie in the buffer without padding. A row of 5 RGB pixels is 15 bytes, and with the
    // default alignment of 4 OpenGL would step 16 and skew the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClearColor(0.1f, 0.1f, 0.1f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(1.0f, 0.0f, 0.0f);
    _DrawText(2, 2, "Please wait (loading ....)");
    glutSwapBuffers();
}

void BitView::Display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    _DrawPicture();
    _DrawInfoStrip();
    glutSwapBuffers();
}

void BitView::_DrawText(int x, int y, const char* pszText)
{
    glRasterPos2i(x, y);
    for (const char* p = pszText; *p; ++p)
        glutBitmapCharacter(GLUT_BITMAP_HELVETICA_18, *p);
}

void BitView::_DrawPicture()
{
    if (m_iIsInited != 1) {
        char szLine[300];
        if (m_szBitmapFileName[0] != '\0')
            std::snprintf(szLine, sizeof szLine, "No map Loaded from: %s", m_szBitmapFileName);
        else
            std::snprintf(szLine, sizeof szLine, "No map Loaded.");
        glColor3f(1.0f, 1.0f, 1.0f);
        _DrawText(2, 52, szLine);
        return;
    }
    // The file is read only while list 1 does not exist; after that a change costs no more than
    // choosing the list again.
    if (m_iMapChanged) {
        if (!m_bPictureListMade)
            _MakePictureList();
        m_iMapChanged = 0;
        g_iListNo = 1;
    }
    glCallList(GLuint(g_iListNo));
}

void BitView::_MakePictureList()
{
    // The loading notice goes straight to the screen while the file is read.
    glDrawBuffer(GL_FRONT);
    glColor3f(1.0f, 0.0f, 0.0f);
    _DrawText(2, 2, "Please wait (loading ....)");
    glFlush();
    glDrawBuffer(GL_BACK);

    m_pcAm->GetRect(0, 0, m_iW, m_iH, m_pucBuffer.data());
    // Compiling glDrawPixels copies the pixels into the list, so _SaveSelection may overwrite
    // m_pucBuffer afterwards.
    glNewList(1, GL_COMPILE);
    glRasterPos2i(0, k_iStripHeight);
    glPixelZoom(m_fZoomX, m_fZoomY);
    glDrawPixels(m_iW, m_iH, PixelFormat(m_iColLen), GL_UNSIGNED_BYTE, m_pucBuffer.data());
    glPixelZoom(1.0f, 1.0f);
    glEndList();
    m_bPictureListMade = true;
}

void BitView::_DrawInfoStrip()
{
    glColor3f(0.1f, 0.1f, 0.3f);
    glBegin(GL_QUADS);
    glVertex2i(0, 0);
    glVertex2i(m_iXScreen, 0);
    glVertex2i(m_iXScreen, k_iStripHeight);
    glVertex2i(0, k_iStripHeight);
    glEnd();

    // Turns a window distance into image pixels: 100 at a zoom of 0.5 is 200. Results below 0, as
    // for a cursor well down in the strip, or above 5000 show as 0.
    auto toImage = [](int iPixels, float fZoom) {
        int v = int(float(iPixels) / fZoom);
        return (v < 0 || v > 5000) ? 0 : v;
    };
    char szLine[160];
    glColor3f(1.0f, 1.0f, 0.0f);
    std::snprintf(szLine, sizeof szLine, "Crsr: %d, %d,  S = SubImage, L,R,U,D = move Rect",
                  toImage(m_iMouseX, m_fZoomX), toImage(m_iMouseY - k_iStripHeight, m_fZoomY));
    _DrawText(2, 2, szLine);
    std::snprintf(szLine, sizeof szLine, "Img W,H,Cl: %d, %d, %d", m_iW, m_iH, m_iColLen);
    _DrawText(2, 25, szLine);

    // The rectangle is in the scale of the whole picture and would mark the wrong place on the
    // enlarged selection.
    if (g_iListNo != 2) {
        // Pixel centres, so that the outline falls on the rectangle's pixels.
        const float x0 = float(m_iLLX) + 0.5f, y0 = float(m_iLLY + k_iStripHeight) + 0.5f;
        const float x1 = x0 + float(m_iSW), y1 = y0 + float(m_iSH);
        glColor3f(1.0f, 1.0f, 0.3f);
        glBegin(GL_LINE_LOOP);
        glVertex2f(x0, y0);
        glVertex2f(x1, y0);
        glVertex2f(x1, y1);
        glVertex2f(x0, y1);
        glEnd();
        glBegin(GL_LINES);
        glVertex2f(x0, y0);
        glVertex2f(x1, y1);
        glVertex2f(x1, y0);
        glVertex2f(x0, y1);
        glEnd();
    }

    glColor3f(1.0f, 1.0f, 0.0f);
    std::snprintf(szLine, sizeof szLine, "SW:  %d, %d, %d, %d", int(float(m_iLLX) / m_fZoomX),
                  int(float(m_iLLY) / m_fZoomY), int(float(m_iSW) / m_fZoomX), int(float(m_iSH) / m_fZoomY));
    _DrawText(250, 25, szLine);
}

void BitView::_SaveSelection()
{
    if (m_iIsInited != 1)
        return;
    // Both edges are converted and then subtracted, so rectangles that touch in the window also
    // touch in the image. At a zoom of 0.5, corner 270 and size 100 give edges 540 and 740, a
    // width of 200.
    int x0 = int(float(m_iLLX) / m_fZoomX);
    int y0 = int(float(m_iLLY) / m_fZoomY);
    int w = int(float(m_iLLX + m_iSW) / m_fZoomX) - x0;
    int h = int(float(m_iLLY + m_iSH) / m_fZoomY) - y0;
    // Besides a rectangle shrunk to nothing, this catches one that lies inside a single enlarged
    // pixel: at a zoom of 4, corner 4 and size 2 give edges 1 and 1.
    if (w <= 0 || h <= 0) {
        std::printf("bitview: empty selection, nothing saved.\n");
        std::fflush(stdout);
        return;
    }
    // The rectangle as the reader clamps it, so that the size saved is the
    // size read.
    w = std::min(w, m_iW);
    h = std::min(h, m_iH);
    // The rectangle is shifted inwards, not cut: with an image 640 wide, x0 = 600 and w = 100
    // become x0 = 540. As w is at most m_iW by now, the bound cannot be negative.
    x0 = x0 < 0 ? 0 : std::min(x0, m_iW - w);
    y0 = y0 < 0 ? 0 : std::min(y0, m_iH - h);
    m_pcAm->GetRect(x0, y0, w, h, m_pucBuffer.data());

    glNewList(2, GL_COMPILE);
    glRasterPos2i(0, k_iStripHeight);
    // Each direction has its own scale, so the selection fills the picture area whatever its
    // shape.
    glPixelZoom(float(m_iXScreen) / float(w), float(m_iYScreen) / float(h));
    glDrawPixels(w, h, PixelFormat(m_iColLen), GL_UNSIGNED_BYTE, m_pucBuffer.data());
    glPixelZoom(1.0f, 1.0f);
    glEndList();
    g_iListNo = 2;
    // Moves not yet drawn are part of what was saved: the next drawing shows
    // the saved selection, not the whole picture.
    m_iMapChanged = 0;

    ActualBitmap cOut(vek::CommandLinePath("zoom.vek"), 2);
    if (!cOut.IsOpen() || cOut.PutRect(w, h, m_iColLen, 1, m_pucBuffer.data()) != k_iImageDone)
        std::printf("bitview: zoom.vek could not be written.\n");
    else
        std::printf("bitview: saved %d x %d at %d, %d to zoom.vek\n", w, h, x0, y0);
    std::fflush(stdout);
}
