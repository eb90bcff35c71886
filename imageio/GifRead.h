// Reader of GIF87a and GIF89a pictures.
//
// GIFdecode decodes the pictures of an open file and returns the last one as
// width x height colour indices (top row first, de-interlaced), allocated
// with malloc and owned by the caller (free it), or nullptr on failure. Not
// reentrant: one file is decoded at a time. No error ends the process. A
// picture beyond the readers' common size limits (platform/imagesize) is
// refused before anything is allocated for it.
#pragma once

#include "foundation/core/VekPaths.h"

#include <cstdio>

unsigned char* GIFdecode(FILE* pFile, int& iWidth, int& iHeight, int& iColourCount, unsigned char aucRed[256],
                         unsigned char aucGreen[256], unsigned char aucBlue[256], int& iTransparent);

// Whether the last GIFdecode failed on a read that came up short (the file
// ends early or cannot be read) or on missing memory for the de-interlaced
// picture, after its message; the converters end on such a failure without
// a message of their own.
bool GIFfatal();

// The size of the first picture of a file (0 x 0 when the trailer comes
// first), opened as a plain file (no link, FIFO or device at the name);
// returns 0, or -1 (after a message) when the file cannot be opened or read
// or is not a GIF file.
int sizeofgif(const vek::DiskPath& file, int& iWidth, int& iHeight);
