/*
 * Opens font data either as a plain file or as a resource packed at the end of the running
 * program, and offers helpers to size, load and copy streams. For a resource, res_fopen reads the
 * packed table once, hands out one shared stream and keeps the resource's start in g_lCurbase,
 * which res_fseek and res_ftell apply as an offset. There is a single base, so opening another
 * name changes what those two calls do with an earlier handle.
 */
#include "foundation/fonts/FntFile.h"

#include "foundation/core/ProcessEnd.h"
#include "foundation/log/Console.h"
#include "foundation/fonts/FntMisc.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "platform/bytes/ByteOrder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t k_uResMagic = 0x5041a100;
constexpr int k_iMaxRes = 40;
constexpr int k_iNameLen = 32;
constexpr int k_iBlock = 10240;

FILE* g_pResf = nullptr;
int g_iNres = 0;
bool g_bResRead = false;
char g_aNametab[k_iMaxRes][k_iNameLen];
int32_t g_aOffsettab[k_iMaxRes];
int32_t g_aLengthtab[k_iMaxRes];
long g_lCurbase = 0;

// fromEnd is a negative distance from the end of the file, where the table is anchored; the word
// is stored big-endian.
bool ReadWord(FILE* f, long fromEnd, uint32_t& out)
{
    unsigned char b[4];
    if (fseek(f, fromEnd, SEEK_END) != 0 || fread(b, 1, 4, f) != 4)
        return false;
    out = byteorder::GetBe32(b);
    return true;
}

// The file ends with three magic words, preceded by the entry count. Entries of 40 bytes lie
// before that, running backwards: a 32-byte name, then offset and length. Entry 0 has its name at
// -56, offset at -24 and length at -20 from the end; entry 1 has them at -96, -64 and -60.
bool readrestab()
{
    uint32_t word = 0;
    for (long at : {-4L, -8L, -12L})
        if (!ReadWord(g_pResf, at, word) || word != k_uResMagic)
            return false;
    if (!ReadWord(g_pResf, -16, word))
        return false;
    int n = static_cast<int>(word);
    // The count comes from the file and bounds the writes into the fixed tables, so it is checked
    // before any entry is read. A word with the top bit set turns negative here.
    if (n < 0 || n > k_iMaxRes)
        return false;
    for (int i = 0; i < n; ++i) {
        uint32_t offset = 0, length = 0;
        if (fseek(g_pResf, -56L - 40L * i, SEEK_END) != 0 ||
            fread(g_aNametab[i], 1, k_iNameLen, g_pResf) != static_cast<size_t>(k_iNameLen) ||
            !ReadWord(g_pResf, -24L - 40L * i, offset) || !ReadWord(g_pResf, -20L - 40L * i, length))
            return false;
        g_aNametab[i][k_iNameLen - 1] = '\0';
        g_aOffsettab[i] = static_cast<int32_t>(offset);
        g_aLengthtab[i] = static_cast<int32_t>(length);
    }
    g_iNres = n;
    return true;
}

int findres(const char* name)
{
    for (int i = 0; i < g_iNres; ++i)
        if (strcmp(g_aNametab[i], name) == 0)
            return i;
    return -1;
}

}  // namespace

FILE* res_fopen(const char* name, const char* /*mode: fonts are only read*/)
{
    if (name == nullptr)
        return nullptr;
    if (name[0] != '#') {
        g_lCurbase = 0;
        // Font names come from style records: a plain file inside the root is
        // read, never a link, a FIFO or a device at the name.
        return vek::StreamOver(vek::OpenGivenFile(name, O_RDONLY), "rb");
    }
    if (g_pResf == nullptr) {
        // The resources lie at the end of the running program's own file.
        g_pResf = vek::StreamOver(vek::OpenSystemFile("/proc/self/exe"), "rb");
        if (g_pResf == nullptr) {
            // A font that cannot be found fails like any other font failure:
            // the caller gets no file, the process goes on.
            vek::ConsoleErr("res_fopen: can't open input file /proc/self/exe\n");
            return nullptr;
        }
        // The table is tried once per opened stream: after a failure g_pResf stays set, so later
        // "#" names return null until res_reset.
        g_bResRead = readrestab();
    }
    if (!g_bResRead)
        return nullptr;
    int index = findres(name + 1);
    if (index < 0) {
        vek::ConsoleErr("res_fopen: can't find resource %s\n", name + 1);
        return nullptr;
    }
    if (fseek(g_pResf, g_aOffsettab[index], SEEK_SET) != 0)
        return nullptr;
    g_lCurbase = g_aOffsettab[index];
    return g_pResf;
}

// The program's stream is left open for the next resource; res_reset is what closes it.
int res_fclose(FILE* handle)
{
    if (g_lCurbase != 0 || (handle != nullptr && handle == g_pResf))
        return 0;
    return handle != nullptr ? fclose(handle) : EOF;
}

// For a resource starting at byte 5000, SEEK_SET with 10 lands on byte 5010, and res_ftell then
// gives 10. A plain file has base 0.
int res_fseek(FILE* handle, long offset, int whence) { return fseek(handle, offset + g_lCurbase, whence); }

long res_ftell(FILE* handle) { return ftell(handle) - g_lCurbase; }

// A resource handle given out earlier is this same stream, so it must not be used after the reset.
void res_reset()
{
    if (g_pResf != nullptr)
        fclose(g_pResf);
    g_pResf = nullptr;
    g_iNres = 0;
    g_bResRead = false;
    g_lCurbase = 0;
}

int sizeoffile(FILE* handle)
{
    struct stat st;
    if (fstat(fileno(handle), &st) != 0) {
        vek::ConsoleErr("sizeoffile: stat failed\n");
        return 0;
    }
    return static_cast<int>(st.st_size);
}

// Loads the file from its start and rewinds it afterwards. The text comes from mymalloc and is the
// caller's to release with myfree. The NUL follows the bytes really read, so a short read still
// ends properly.
char* charfiledata(FILE* handle)
{
    int size = sizeoffile(handle);
    char* data = static_cast<char*>(mymalloc(size + 1));
    if (fseek(handle, 0, SEEK_SET) != 0) {
        vek::ConsoleErr("charfiledata: seek error\n");
        vek::EndProcess(1);
    }
    size_t got = fread(data, 1, static_cast<size_t>(size), handle);
    data[got] = '\0';
    if (fseek(handle, 0, SEEK_SET) != 0) {
        vek::ConsoleErr("charfiledata: seek error\n");
        vek::EndProcess(1);
    }
    return data;
}

// Reads from the current position to the end. The buffer must have room for all of that plus the
// closing NUL, which the returned total leaves out.
int readfile(FILE* handle, char* buffer)
{
    int total = 0;
    size_t got;
    while ((got = fread(buffer + total, 1, k_iBlock, handle)) > 0)
        total += static_cast<int>(got);
    buffer[total] = '\0';
    return total;
}

int fcopy(FILE* in, FILE* out)
{
    char block[k_iBlock];
    int total = 0;
    for (;;) {
        size_t got = fread(block, 1, sizeof block, in);
        if (got == 0)
            break;
        fwrite(block, 1, got, out);
        total += static_cast<int>(got);
    }
    return total;
}
