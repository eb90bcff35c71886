// The older engine's runs: the product loop (MainLoop: the display list
// played over the output video again and again by the older video loop, a
// thread body loading the product each time the list has played), its
// end-of-list callback and thread body (the engine core's status child with
// the record products added), and the render instance.
#pragma once

#include "engine/older/OlderOptions.h"

namespace older {

// The product loop; returns once SIGINT has ended the video loop and the
// run has closed down.
void MainLoop();
// Closes the video paths, the converter, its pools, the video-out pool and
// the graphics down, each step announced, and deletes the display list.
void CloseMainLoop();
// End-of-list callback of the product loop: locks the list and starts a
// new thread body.
void MainEndOfLoop(void* Data);
// The thread body of products 13 and 14.
void DoDIFProduct();
// A debug run of the flavour loader: the shell loads the flavour X twice
// through its manual load into the locked display list (no video loop),
// then everything is closed down. No option of the engine selects it.
void DebugLoop();
// The render instance: the command shell served until the process ends.
[[noreturn]] void RenderInstance(const char* pszProgram);

}  // namespace older
