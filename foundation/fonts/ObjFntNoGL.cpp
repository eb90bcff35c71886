// The daemons' build of the font library: strings are measured as in the
// engine, and nothing is drawn.
#include "foundation/fonts/ObjFnt.h"

int fontshow(const unsigned char*) { return 0; }
