// Fixed paths of the unit, redirectable under one root for tests and local runs.
#pragma once

#include <string>

namespace vek {

// Name of the environment variable that moves every fixed path under a root.
inline constexpr const char* k_szRootVariable = "VEK_ROOT";

// Returns the path the program must use for the system's fixed path
// pszFixedPath ("/zdn/dif/vek_dif", "/dev/psc/wan01", ...). With VEK_ROOT set,
// an absolute path is placed under that root; unset, the path is returned as
// given. Relative paths are never changed.
// The result is for the call that opens, makes or removes the file only:
// record values, messages to peers and printed texts keep the system's path.
std::string FixedPath(const char* pszFixedPath);
inline std::string FixedPath(const std::string& path) { return FixedPath(path.c_str()); }

// The system's name of a path the program uses, for messages and records:
// with VEK_ROOT set, a path inside the root is named without it
// ("/tmp/unit/zdn/bin" under the root "/tmp/unit" is "/zdn/bin", the root
// itself "/"); every other path is returned as given. Code that has the
// system's path at hand prints that; this is for paths that only the
// opened name is known of (a folder listing, a reader given a file).
std::string SystemPath(const std::string& path);

}  // namespace vek
