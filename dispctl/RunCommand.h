// The outside programs the controller runs (the engine's reboot, killall,
// reboot): started with an argument vector, never through a shell; the
// program's fixed path is taken under VEK_ROOT.
#pragma once

#include <string>
#include <vector>

namespace controller {

// Runs the program argv[0] (a fixed absolute path) with the arguments and
// waits for it. Its exit status is not examined; false when it could not
// be started.
bool RunCommand(const std::vector<std::string>& argv);

}  // namespace controller
