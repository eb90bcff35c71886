// runview: shows a compressed image of the unit in a GLUT window, at most
// 1024 pixels wide, until Escape is pressed.
//
//   runview image.vekc3
#include "foundation/core/Confinement.h"
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "imageio/CompressedVEKIO3.h"
#include "imageio/ImageResult.h"

namespace {

constexpr int k_iMaxWindowWidth = 1024;
constexpr unsigned char k_ucEscape = 27;

// The decoded picture, bottom row first, and the window showing it.
std::vector<unsigned char> g_pucBitmap;
// Filled from the file's header before the window opens; Display divides by the width and height.
int g_iImageWidth = 0;
int g_iImageHeight = 0;
int g_iChannels = 0;
int g_iWindowWidth = 0;
int g_iWindowHeight = 0;

// The 640 x 486 units only serve to place the raster position at the lower left corner. The size
// of the picture comes from glPixelZoom, which counts in window pixels.
void Reshape(int iWidth, int iHeight)
{
    g_iWindowWidth = iWidth;
    g_iWindowHeight = iHeight;
    glViewport(0, 0, iWidth, iHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 0, 486, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Clearing before and after the swap blanks both buffers, so no old content shows at the new
    // size.
    glutSwapBuffers();
    glClear(GL_COLOR_BUFFER_BIT);
}

void Display()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Worked out on each drawing, so the picture stretches with the window: 2048 x 1000 in a
    // window of 1024 x 500 gives 0.5 both ways.
    glPixelZoom(float(g_iWindowWidth) / float(g_iImageWidth), float(g_iWindowHeight) / float(g_iImageHeight));
    glRasterPos2i(0, 0);
    glDrawPixels(g_iImageWidth, g_iImageHeight, g_iChannels == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                 g_pucBitmap.data());
    glutSwapBuffers();
}

void Keyboard(unsigned char ucKey, int, int)
{
    if (ucKey == k_ucEscape)
        std::exit(0);
}

}  // namespace

// Decodes the whole picture before GLUT starts, so the callbacks never touch the file.
int main(int argc, char** argv)
{
    vek::ConfineProgram({.bXDisplay = true});
    if (argc != 2) {
        std::printf("usage: %s image.vekc3\n", argv[0]);
        return 0;
    }
    const char* pszProgram = argv[0];
    const char* pszFileName = argv[1];
    std::printf("reading ...: %s\n", pszFileName);
    std::fflush(stdout);
    CompressedVEKIO3 cIn(vek::CommandLinePath(pszFileName), 1);
    int iDepth = 0, iByteFormat = 0, iOrientation = 0;
    if (cIn.GetHeaderInfo(g_iImageWidth, g_iImageHeight, iDepth, iByteFormat, iOrientation) != k_iImageDone) {
        std::printf("pcCVEKio->GetHeaderInfo(): failed.\n");
        return 0;
    }
    // Keeps the proportions while limiting the width: 4096 x 2048 opens at 1024 x 512, and a
    // narrower picture at its own size.
    g_iWindowWidth = g_iImageWidth < k_iMaxWindowWidth ? g_iImageWidth : k_iMaxWindowWidth;
    g_iWindowHeight = int(float(g_iImageHeight) / float(g_iImageWidth) * float(g_iWindowWidth));
    // For example 8192 x 4 comes to a height of 0.5, which the cast turns into 0.
    if (g_iWindowHeight < 1)
        g_iWindowHeight = 1;  // a picture of a few very long rows
    try {
        // The factors are widened before they are multiplied, as 30000 x 30000 x 4 would overflow
        // an int.
        g_pucBitmap.assign(size_t(g_iImageWidth) * size_t(g_iImageHeight) * size_t(iDepth), 0);
    } catch (const std::bad_alloc&) {
        std::printf("No memory for bitmap.\n");
        return 0;
    }
    g_iChannels = iDepth;
    // A failed read is only reported: the window still opens, and bytes that were not written stay
    // zero.
    if (cIn.GetRect(0, 0, g_iImageWidth, g_iImageHeight, g_pucBitmap.data(), g_iChannels) != k_iImageDone)
        std::printf("Draw: Did not Obtain Correct sub-Rectangle: %s\n", pszFileName);
    std::printf("%s: %d x %d x %d\n", pszFileName, g_iImageWidth, g_iImageHeight, iDepth);
    // Flushed here because glutMainLoop does not return, and buffered text could stay unseen while
    // the window is open.
    std::fflush(stdout);

    glutInit(&argc, argv);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(g_iWindowWidth, g_iWindowHeight);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutCreateWindow(pszProgram);
    glutReshapeFunc(Reshape);
    glutDisplayFunc(Display);
    glutKeyboardFunc(Keyboard);
    glutMainLoop();
    return 0;
}
