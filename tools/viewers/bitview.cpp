// bitview: interactive viewer of the unit's image files.
//
//   bitview bitmapfile.vek
#include "foundation/core/Confinement.h"
#include <GL/glut.h>

#include <cstdio>

#include "tools/viewers/BitView.h"

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bXDisplay = true});
    if (argc != 2) {
        std::printf("usage: %s bitmapfile.vek\n", argv[0]);
        return 0;
    }
    const char* pszFileName = argv[1];
    glutInit(&argc, argv);
    BitView cView(pszFileName);
    cView.Run();
    return 0;
}
