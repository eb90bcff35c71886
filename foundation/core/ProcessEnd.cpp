/*
 * Flushes all C output streams first, since quick_exit does not promise to.
 */
#include "foundation/core/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

namespace vek {

void EndProcess(int status)
{
    std::fflush(nullptr);
    std::quick_exit(status);
}

}  // namespace vek
