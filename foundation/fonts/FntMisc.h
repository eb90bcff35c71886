// Support functions of the outline-font library: traced and limited memory,
// growable buffers, a chunk allocator and small utilities.
#pragma once

#include <cstdio>

void* mymalloc(int size);
void myfree(void* memory);
void mallocnoise(int n);
void malloclimit(int n);

void* bufalloc(void* buffer, int len);
void buffree(void* buffer);

struct chunkarena {
    unsigned int* freelist;
    int chunkwords;
};
chunkarena* newchunkalloc(int size);
void* chunkalloc(chunkarena* arena);
void chunkfree(chunkarena* arena, void* chunk);

void strtolower(char* string);
void ctos(const unsigned char* bytes, short* shorts, int n);
void stoc(const short* shorts, unsigned char* bytes, int n);

void delay(float seconds);
long getltime();
long waittill(long ticks);
float uptime();
float cleartime();
float gettime();
void timefunc(void (*function)(), int n);

void tpercentfile(FILE* out);
void tpercentdone(float percent);

void fitrect(float* width, float* height, float maxw, float maxh);
