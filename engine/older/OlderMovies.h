// The older engine's movie runs: a product recorded into a JPEG movie (-r,
// -p usr, usradar, usex), a movie played to video out through the JPEG
// converter (-m) and a numbered SGI sequence made an uncompressed movie (-u).
#pragma once

#include "platform/gfx/DigitalMedia.h"

namespace older {

// Records the product named by _DIFString into the movie file; false when
// the recording failed (reported). A movie layer of the product shows
// nothing: a recording feeds none.
bool RecordMovie(const char* MovieName);

// Plays every frame of the movie file (up to its 1001st) to video out once,
// then closes the run down; false when the movie could not be opened.
bool MVPlayMovie(const char* MovieName);
// Sends one decoded movie frame (the converter's _Width x _Height frame of
// CbYCrY, top row first) to video out: the frame's middle, where the movie
// picture lies, on the display list's 720 x 480 area (the lower lines of the
// device's frame), the lines above it black.
void MVVideoOut(DMbuffer* Buffer);

// Writes "<Prefix>.mv" from "<Prefix>.0001.sgi" to "<Prefix>.<count>.sgi".
void MakeUncompressedMovie(const char* Prefix, int FieldCount);

}  // namespace older
