/*
 * Supplies the font code with checked memory, reusable buffers, fixed-size chunks, byte
 * conversions, timing and a text progress bar. The buffer and chunk allocators both draw on
 * mymalloc, so its limit and tracing cover them too. The timers share one start time, counted in
 * hundredths of a second by getltime, and restarting it affects each of their users. The progress
 * bar likewise keeps its state between calls, so one bar can run at a time.
 */
#include "foundation/fonts/FntMisc.h"

#include "foundation/core/ProcessEnd.h"
#include "foundation/log/Console.h"

#include <sys/times.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int g_iMnoise = 0;
// Zero means no limit.
int g_iMaxMalloc = 0;

long g_lInitTime = 0;
long g_lStimeHold = 0;
int g_iFirsted = 0;

FILE* g_pOutf = nullptr;
int g_iStarted = 0;
int g_iPos = 0;

constexpr int k_iTicksPerSecond = 100;
constexpr int k_iBarWidth = 66;

}  // namespace

// Running out of memory or passing the limit ends the process, so callers don't test for null. A
// size of zero or less still yields a one-byte block.
void* mymalloc(int size)
{
    if (g_iMaxMalloc != 0 && size > g_iMaxMalloc) {
        vek::ConsoleErr("attempt to malloc %d bytes max is %d\n", size, g_iMaxMalloc);
        vek::EndProcess(1);
    }
    void* memory = malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (g_iMnoise != 0)
        vek::ConsoleOut("%lx MALLOC alloc of %d bytes\n",
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(memory)), size);
    if (memory == nullptr) {
        vek::ConsoleErr("malloc can't get %d bytes\n", size);
        vek::EndProcess(1);
    }
    return memory;
}

void myfree(void* memory)
{
    if (g_iMnoise != 0)
        vek::ConsoleOut("%lx MALLOC free\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(memory)));
    free(memory);
}

void mallocnoise(int n) { g_iMnoise = n; }
void malloclimit(int n) { g_iMaxMalloc = n; }

// A growable buffer is one allocation: a 32-bit capacity, then the data.
void* bufalloc(void* buffer, int len)
{
    // The capacity word sits just before the pointer the caller holds: a request for 100 bytes
    // allocates 104 and returns the address 4 bytes in. A later request for 60 gets the same
    // pointer back; one for 200 frees the block and returns a new one without the old contents, so
    // the caller must fill it again.
    if (buffer != nullptr) {
        uint32_t* block = static_cast<uint32_t*>(buffer) - 1;
        if (block[0] >= static_cast<uint32_t>(len))
            return buffer;
        myfree(block);
    }
    uint32_t* block = static_cast<uint32_t*>(mymalloc(len + static_cast<int>(sizeof(uint32_t))));
    block[0] = static_cast<uint32_t>(len);
    return block + 1;
}

void buffree(void* buffer)
{
    if (buffer != nullptr)
        myfree(static_cast<uint32_t*>(buffer) - 1);
}

// Sizes round up to whole 4-byte words: 10 bytes become 3 words. No chunks are set aside until the
// first chunkalloc.
chunkarena* newchunkalloc(int size)
{
    chunkarena* arena = static_cast<chunkarena*>(mymalloc(sizeof(chunkarena)));
    arena->freelist = nullptr;
    arena->chunkwords = (size + 3) / 4;
    // A free chunk holds the link to the next one: never smaller than a pointer.
    constexpr int k_iLinkWords = static_cast<int>((sizeof(unsigned int*) + 3) / 4);
    if (arena->chunkwords < k_iLinkWords)
        arena->chunkwords = k_iLinkWords;
    return arena;
}

void* chunkalloc(chunkarena* arena)
{
    // An empty list is refilled by cutting one block into 100 chunks and freeing each onto the
    // list. Chunks go back to this list and not to malloc, so a single chunk must not be passed to
    // myfree.
    if (arena->freelist == nullptr) {
        constexpr int k_iChunksPerBlock = 100;
        unsigned int* block = static_cast<unsigned int*>(mymalloc(arena->chunkwords * 4 * k_iChunksPerBlock));
        for (int i = 0; i < k_iChunksPerBlock; ++i)
            chunkfree(arena, block + i * arena->chunkwords);
    }
    unsigned int* chunk = arena->freelist;
    // The first bytes of a free chunk hold the link to the next, so the list head moves on before
    // the caller overwrites them.
    std::memcpy(&arena->freelist, chunk, sizeof arena->freelist);
    return chunk;
}

// Chunks are whole words, so a chunk's link to the next free one may lie off
// a pointer's alignment: it is copied byte-wise.
void chunkfree(chunkarena* arena, void* chunk)
{
    std::memcpy(chunk, &arena->freelist, sizeof arena->freelist);
    arena->freelist = static_cast<unsigned int*>(chunk);
}

void strtolower(char* string)
{
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // signed char above 127 would give.
    for (; string != nullptr && *string != '\0'; ++string)
        *string = static_cast<char>(tolower(static_cast<unsigned char>(*string)));
}

void ctos(const unsigned char* bytes, short* shorts, int n)
{
    for (int i = 0; i < n; ++i)
        shorts[i] = bytes[i];
}

// Keeps the low eight bits without clamping: 256 becomes 0 and -1 becomes 255.
void stoc(const short* shorts, unsigned char* bytes, int n)
{
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(shorts[i] & 0xff);
}

void delay(float seconds)
{
    if (seconds < 0.0f)
        return;
    // Rounds to the nearest hundredth: 0.126 seconds gives 13 ticks, or 130000 microseconds.
    long ticks = static_cast<long>(seconds * k_iTicksPerSecond + 0.5f);
    usleep(static_cast<useconds_t>(ticks * (1000000 / k_iTicksPerSecond)));
}

long getltime()
{
    struct tms unused;
    clock_t now = times(&unused);
    long hz = sysconf(_SC_CLK_TCK);
    // Converts the system's tick rate to hundredths: at 250 ticks per second, 500 ticks become
    // 200.
    return hz > 0 ? static_cast<long>(now) * k_iTicksPerSecond / hz : static_cast<long>(now);
}

// Takes a point on getltime's scale, not a duration, and spins until it is reached; a past point
// returns at once.
long waittill(long ticks)
{
    long now;
    while ((now = getltime()) < ticks) {
    }
    return now;
}

float uptime()
{
    // Zero marks a clock not yet started, so the first call starts it; cleartime uses this to
    // restart by storing zero and calling here.
    if (g_lInitTime == 0)
        g_lInitTime = getltime();
    unsigned long elapsed = static_cast<unsigned long>(getltime() - g_lInitTime);
    return static_cast<float>(elapsed) / k_iTicksPerSecond;
}

float cleartime()
{
    g_lInitTime = 0;
    uptime();
    g_lStimeHold = 0;
    g_iFirsted = 1;
    return 0.0f;
}

float gettime()
{
    if (g_iFirsted == 0)
        return cleartime();
    return uptime() - static_cast<float>(g_lStimeHold);
}

// Restarts the shared clock, so a measurement the caller had running with gettime is lost.
void timefunc(void (*function)(), int n)
{
    cleartime();
    for (int i = 0; i < n; ++i)
        function();
    vek::ConsoleErr("timefunc: %f seconds per call\n", n > 0 ? gettime() / n : 0.0f);
}

void tpercentfile(FILE* out) { g_pOutf = out; }

void tpercentdone(float percent)
{
    FILE* out = g_pOutf != nullptr ? g_pOutf : stderr;
    float fraction = percent / 100.0f;
    if (g_iStarted == 0) {
        // A bar begins only with a call at 1 percent or less. This also keeps repeated calls at
        // 100 from printing another bar once one has closed.
        if (fraction > 0.01f)
            return;
        fputs("working: [", out);
        fflush(out);
        g_iStarted = 1;
        g_iPos = 0;
    }
    // Near the end the full width is set outright, since truncation could leave the bar a dot
    // short. At 50 percent the target is 33 dots, and just those not yet printed are added.
    int target = fraction >= 0.999f ? k_iBarWidth : static_cast<int>(k_iBarWidth * fraction);
    bool printed = false;
    while (g_iPos < target) {
        fputc('.', out);
        ++g_iPos;
        printed = true;
    }
    if (printed)
        fflush(out);
    if (fraction > 0.999f) {
        fputs("]\n", out);
        fflush(out);
        g_iStarted = 0;
    }
}

// Scales up or down to the largest size that fits while keeping the proportions: 200 by 100 in a
// 100 by 100 space becomes 100 by 50, and 100 by 200 becomes 50 by 100. Both heights must be
// nonzero, as they are divisors.
void fitrect(float* width, float* height, float maxw, float maxh)
{
    float a = *width / *height;
    if (a >= maxw / maxh) {
        *width = maxw;
        *height = maxw / a;
    } else {
        *width = maxh * a;
        *height = maxh;
    }
}
