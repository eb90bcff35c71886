// Ending a program whose threads may still be running.
#pragma once

namespace vek {

// Ends the program with status without tearing down its objects. exit()
// destroys every static object while the program's other threads may still
// use them (a thread opening the record files while the main thread gives up
// reads freed tables); ending here leaves them standing. The C streams are
// written out first and the handlers registered with at_quick_exit run (the
// media layers stop their device threads there and close their files).
[[noreturn]] void EndProcess(int status);

}  // namespace vek
