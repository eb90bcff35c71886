// The host of the GoogleTest executables' shared precompiled header
// (see the root CMakeLists.txt); it holds no tests.
