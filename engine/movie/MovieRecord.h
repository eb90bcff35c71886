// Recording products into JPEG movies in the render instance: the display
// list is rendered field by field into the off-screen buffer, each field is
// read back, compressed by the JPEG converter and appended to the movie of
// slot 0, and flushed to disk before the next field.
//
// RecordProductMovie is the safe way to put a recording in place: it records
// into a file without a name in the target's folder, gives it a name and
// renames it over the target only when the recording succeeded, and writes
// the product's stamp record only after the rename. A failed recording, or
// one the process did not live to finish, leaves the old movie and its stamp
// as they were and no file behind.
#pragma once

#include "foundation/core/VekPaths.h"
#include "platform/imageconv/ImageConverter.h"

#include <ctime>

extern DMbuffer m_RecBeginDMBuffer;
extern DMbuffer m_RecConversionDMBuffer;

// The render instance's one-time set-up (later calls do nothing).
void MVRecordMovieInit();
// Records the product into the movie file; Fields and Compression are not
// used. False when a field could not be rendered, compressed or stored, or
// the movie could not be finished: the file is then no movie to play. False
// too, and no file is made, when the named product gave no fields (its
// records or the loop's maps are missing): there is nothing to record; or
// more fields than the longest time line holds, which no flavour could play.
// A recording whose remaining fields, at the size of those recorded, would
// not fit the space left on the movie's disk stops there and is false.
// The name is one from outside: the file is made in a folder inside the
// root, replacing whatever stood there that was not the unit's own file.
bool MVRecordMovie(const char* MovieName, int Fields, float Compression, const char* ProductName);
// The same into the open movie file iMovieFd, which it takes over; MovieName
// names it in messages.
bool MVRecordMovieInto(int iMovieFd, const char* MovieName, const char* ProductName);
// Creates the movie in slot 0 on the open file iMovieFd, which slot 0 takes
// over; false when it cannot be written.
bool MVCreateMovie(int iMovieFd, const char* MovieName);
// Records slot 0's FieldCount fields of the display list as it stands into
// the movie file, then releases the draw frame and closes the movie.
bool MVRecordList(int iMovieFd, const char* MovieName);

// The folder of a movie the unit records, opened: one it keeps movies in
// ("/movies", "/zdn/movies", "/zdn/product", links resolved) with a name
// ending in ".mv" and no folder standing at it. -1 when it is refused, with
// why in refusal.
int OpenMovieTarget(const vek::WriteName& Target, std::string& refusal);
// The modification time of the plain file at the movie's name; false when
// there is none (missing, a link, a FIFO, ...) or the name is refused.
bool MovieModificationTime(const vek::WriteName& Target, time_t& mtime);

// Records ProductName into the movie Target and, when StampKey is not null,
// writes the record StampKey with the time of recording: 1 when both
// happened, 0 when the old movie and stamp were left in place (a target
// OpenMovieTarget refuses too, with a message).
int RecordProductMovie(const char* ProductName, const vek::WriteName& Target, const char* StampKey);
