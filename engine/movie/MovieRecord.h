// Recording products into JPEG movies in the render instance: the display
// list is rendered field by field into the off-screen buffer, each field is
// read back, compressed by the JPEG converter and appended to the movie of
// slot 0, and flushed to disk before the next field.
//
// RecordProductMovie is the safe way to put a recording in place: it records
// into a temporary file made beside the target, renames it over the target
// only when the recording succeeded, and writes the product's stamp record
// only after the rename. A failed recording leaves the old movie and its
// stamp as they were.
#pragma once

#include "platform/imageconv/ImageConverter.h"

extern DMbuffer m_RecBeginDMBuffer;
extern DMbuffer m_RecConversionDMBuffer;

// The render instance's one-time set-up (later calls do nothing).
void MVRecordMovieInit();
// Records the product into the movie file; Fields and Compression are not
// used. False when a field could not be rendered, compressed or stored, or
// the movie could not be finished: the file is then no movie to play. False
// too, and no file is made, when the named product gave no fields (its
// records or the loop's maps are missing): there is nothing to record.
bool MVRecordMovie(const char* MovieName, int Fields, float Compression, const char* ProductName);
// Creates the movie in slot 0; false when it cannot be written.
bool MVCreateMovie(const char* MovieName);
// Records slot 0's FieldCount fields of the display list as it stands into
// the movie file, then releases the draw frame and closes the movie.
bool MVRecordList(const char* MovieName);

// Records ProductName into the movie TargetPath and, when StampKey is not
// null, writes the record StampKey with the time of recording: 1 when both
// happened, 0 when the old movie and stamp were left in place.
int RecordProductMovie(const char* ProductName, const char* TargetPath, const char* StampKey);
