// The older engine's runs: the product loop (MainLoop: the display list
// played over the output video again and again, a thread body loading the
// product each time the list has played), the video loop it shares, its
// end-of-list callback and thread body, and the render instance.
#pragma once

#include "engine/older/OlderOptions.h"

#include "platform/gfx/DigitalMedia.h"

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
// Starts the thread body (StatusThread) as a child of the share group.
void CreateThreads();
// The thread body of products 13 and 14.
void DoDIFProduct();
// The frame loop for _VideoFlag 1 (in and out) and 2 (out only).
void VideoLoop();
// Draws the display list into one media buffer.
int PaintDMBuffer(DMbuffer* VidBuf);
// The render instance: the command shell served until the process ends.
[[noreturn]] void RenderInstance(const char* pszProgram);

}  // namespace older
