// The outside programs the controller runs (the engine's reboot, killall,
// reboot): started with an argument vector, never through a shell, and
// with nothing the controller holds but 0 to 2; the program's fixed path is
// taken under VEK_ROOT.
#pragma once

#include "foundation/core/VekPaths.h"

#include <string>
#include <vector>

namespace controller {

// Runs the program (one of the fixed paths) with the argument vector, whose
// argv[0] names it as the system does, and waits for it. Its exit status is
// not examined; false when it could not be started.
bool RunCommand(const vek::DiskPath& program, const std::vector<std::string>& argv);

}  // namespace controller
