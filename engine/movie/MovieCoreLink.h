// The movie slots' side of the real-time core's link up to them
// (engine/core/CoreLinks.h).
#pragma once

// Installs it: the frame loop's set-up then installs the slot table and
// starts the decompressor child, and the looping flavor's end of run
// rewinds the movies. The engine's programs call it first thing.
void LinkMoviesToCore();
