// difput: writes records into the unit's record database ($VEK_ROOT applies).
//   difput KEY VALUE [KEY VALUE ...]
// Used by the feed receiver's tests and the run script to seed settings.
#include "foundation/difaccess/DIFAccess.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "Usage: %s KEY VALUE [KEY VALUE ...]\n", argv[0]);
        return 1;
    }
    DIFAccess access(nullptr);
    access.InitDif(nullptr);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (access.Update(argv[i], argv[i + 1]) != 1) {
            std::fprintf(stderr, "difput: cannot write %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
