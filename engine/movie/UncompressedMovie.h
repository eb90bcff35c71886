// The engine's own uncompressed movies (the unit's movie file, imageio/VekIO.h):
// a 32-byte header of big-endian words (width, height, compression word,
// file length, frame count, zeros), the frames of R, G, B, A pixels with the
// bottom row first, and beside it the index "<movie>.idx" of each frame's
// length.
//
// MakeUncompressed (the engine's -u mode) writes one from a numbered SGI
// sequence; LoadMovieStruct opens one in a playback slot for the animation
// effect, which reads its frames itself.
#pragma once

#include <cstdint>

// The writer's index holds this many frames at most.
inline constexpr int k_iMaxUncompressedFrames = 50000;

extern unsigned char _Header[32];

// Writes "<Prefix>.mv" and its index from "<Prefix>.%04d.sgi", 1 to FieldCount.
void MakeUncompressed(const char* Prefix, int FieldCount);
// The set-up of a run that encodes drawn frames one at a time (the
// conversion above, the older engine's debug run): the image format, the
// video server, the JPEG encoder with its pools and the video-out pool of
// one buffer each, and GL.
void InitSingleFrameEncoder();
int CreateMovieFile(int MovieNumber);
void WriteHeader(int MovieNumber, int Width, int Height, float Compression, int BytesCaptured, int FieldsCaptured);
void WriteIndexFile(int MovieNumber, const uint32_t* Index);

// The first free playback slot with the movie open, or -1.
int LoadMovieStruct(const char* MovieName, int Begin, int End);
// The movie's descriptor with its header's figures and its index (allocated
// with Nfields entries, the caller's), or -1 for a movie that is missing or
// whose header or index does not hold together.
int OpenMovieFile(const char* fname, int& uSize, int& vSize, int& Nfields, int& qf, long*& indexbuffer);
void _CloseMovie(int MovieNumber);
// Rewinds an own movie to its first frame.
void _ResetMovie(int MovieNumber);

// Starts the pre-render start script "VROR.start" of the working folder in a
// child process and returns at once.
void RunPreRender();
// A frame writer with nothing to write (its argument is not used).
void WriteICFrames(void* unused);

// An earlier playback path, in which an own movie's frames came back through
// the real-time decoder: _SetUpMovie rewinds the slot and starts a
// decompressor child for it; _GetNextFrame takes the decoder's next frame
// (its data as the decoder gives it) until the frame before End, then NULL.
// A failed wait or receive ends the process.
int _SetUpMovie(int MovieNumber);
unsigned char* _GetNextFrame(int MovieNumber);
