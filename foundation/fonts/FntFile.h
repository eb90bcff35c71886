// Font files: plain paths, and resources stored at the end of the running
// program's own file.
#pragma once

#include <cstdio>

// Opens a font file for reading: a plain name as a plain file only (no link,
// FIFO or device at it), a name "#..." as a resource of the program.
FILE* res_fopen(const char* name, const char* mode);
int res_fclose(FILE* handle);
int res_fseek(FILE* handle, long offset, int whence);
long res_ftell(FILE* handle);

int sizeoffile(FILE* handle);
char* charfiledata(FILE* handle);
int readfile(FILE* handle, char* buffer);
int fcopy(FILE* in, FILE* out);

// Drops the program-resource state (for tests that rebuild a program file).
void res_reset();
