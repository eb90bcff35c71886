// The movie slots' side of the real-time core's link up to them
// (engine/core/CoreLinks.h).
#pragma once

// Installs it: the frame loop's set-up then installs the slot table and
// starts the decompressor child, and the looping flavor's end of run
// rewinds the movies, and the audio set-up for a movie reads the sound
// rate of slot 0. The engine's programs call it first thing.
void LinkMoviesToCore();
