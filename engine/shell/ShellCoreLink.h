// The command shell's side of the real-time core's link up to it
// (engine/core/CoreLinks.h).
#pragma once

// Installs it: the share group's shell child then runs LaunchVroShell, and the
// frame loop's looping-flavor requests go to the shell object _VRO. The
// engine's programs call it first thing.
void LinkShellToCore();
