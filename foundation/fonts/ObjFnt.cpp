/*
 * Loads outline fonts from big-endian files into objfnt objects, edits, measures, prints and
 * writes them, and keeps a cache of fonts by name. fontname finds or loads a font and makes it
 * current; fontstringwidth then measures with that font and the size set before. A character's
 * outline is a small program of 16-bit words, which the vertex walkers and printers step through
 * with ProgReader. The bounding-box functions run such a walk with a callback that widens
 * file-wide extremes. Functions that use the current font, the cache or those extremes take the
 * recursive font lock; the others work on the font passed in without locking.
 */
#include "foundation/fonts/ObjFnt.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/ProcessEnd.h"
#include "foundation/log/Console.h"
#include "foundation/fonts/FntFile.h"
#include "foundation/fonts/FntMisc.h"
#include "foundation/fonts/ObjFntProg.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/bytes/ClaimedSize.h"

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Indexed by character code minus 32, so the 224 entries cover codes 32 to 255. asciiname skips
// the first character of each name.
const pschar charlist[224] = {
#include "foundation/fonts/CharList.inc"
};

// Either a cached font or one handed to fontptr. Selecting a font here does not transfer its
// ownership.
objfnt* objfnt_cur = nullptr;
float objfnt_sizex = 1.0f, objfnt_sizey = 1.0f, objfnt_size = 1.0f;
float objfnt_xpos = 0.0f, objfnt_ypos = 0.0f;
int dopoints = 0;

// The mutex is created on first use, so the order in which source files initialise their globals
// does not matter. It must be recursive: a thread holding a FontLock calls fontname, which locks
// again.
std::recursive_mutex& ObjFntMutex()
{
    static std::recursive_mutex s_Mutex;
    return s_Mutex;
}

FontLock::FontLock() : m_Guard(ObjFntMutex()) {}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Entries 0 to g_iNfonts - 1 of both arrays are in use and belong together by index. The cache
// owns the name copies and the fonts, and fontpurge releases both.
int g_iNfonts = 0;
char* g_aNames[k_iMaxCachedFonts];
objfnt* g_aObjfnts[k_iMaxCachedFonts];

// The box being gathered. It is shared because a vertex callback receives just the vertex;
// calccharbboxes and fontbbox hold the font lock from reset to result.
int g_iXmin, g_iYmin, g_iXmax, g_iYmax;

// Counted without the 4-byte magic in front, so the first descriptor starts at byte 24 of the
// file.
constexpr int k_iHeaderBytes = 20;
constexpr int k_iDescBytes = 20;

bool ReadBytes(FILE* f, unsigned char* out, size_t n) { return fread(out, 1, n, f) == n; }

// The font file's signed big-endian fields.
short Short(const unsigned char* b) { return static_cast<short>(byteorder::GetBe16(b)); }
int32_t Long(const unsigned char* b) { return static_cast<int32_t>(byteorder::GetBe32(b)); }
// Keeps the low 16 bits, so -5 is stored as FF FB and Short reads it back as -5.
void PutShort(unsigned char* b, int v) { byteorder::PutBe16(b, static_cast<uint16_t>(v)); }

// Minimum and maximum are tested independently because the first vertex after ResetBox must set
// both: x = 10 is below 30000 and also above -30000.
void widen(short* v)
{
    if (v[0] < g_iXmin)
        g_iXmin = v[0];
    if (v[0] > g_iXmax)
        g_iXmax = v[0];
    if (v[1] < g_iYmin)
        g_iYmin = v[1];
    if (v[1] > g_iYmax)
        g_iYmax = v[1];
}

// The box starts inside out, so the first vertex replaces all four sides. If g_iXmin is still
// k_iNoBox afterwards, the callers take it that no vertex was seen.
void ResetBox()
{
    g_iXmin = g_iYmin = k_iNoBox;
    g_iXmax = g_iYmax = -k_iNoBox;
}

// Names are compared exactly, so two spellings of one path are two entries. The caller must hold
// the font lock.
int FindCached(const char* name)
{
    for (int i = 0; i < g_iNfonts; ++i)
        if (strcmp(g_aNames[i], name) == 0)
            return i;
    return -1;
}

// Returns a font the caller owns, or null after releasing whatever was built so far. Closing the
// stream stays with the caller.
objfnt* ReadFromFile(FILE* f)
{
    unsigned char header[4 + k_iHeaderBytes];
    if (!ReadBytes(f, header, sizeof header) || static_cast<uint32_t>(Long(header)) != k_uObjFntMagic) {
        vek::ConsoleErr("readobjfnt: bad magic number\n");
        return nullptr;
    }
    short type = Short(header + 8);
    short charmin = Short(header + 10);
    short charmax = Short(header + 12);
    short nchars = Short(header + 14);
    short scale = Short(header + 16);
    // The range must fit the 16-bit descriptor count, or lookups by code
    // would index past the descriptors.
    if (charmax < charmin || nchars < 0 || int(charmax) - int(charmin) + 1 > 32767) {
        vek::ConsoleErr("readobjfnt: bad character range\n");
        return nullptr;
    }
    // Checked before newobjfnt allocates for the range: 32767 descriptors would need 655340 bytes
    // of file, so a short file is turned away early.
    if (!vek::ClaimFits(uint64_t(nchars), k_iDescBytes, vek::BytesLeft(f))) {
        vek::ConsoleErr("readobjfnt: file ends in the character descriptors\n");
        return nullptr;
    }
    // The new descriptors are zeroed. That lets freeobjfnt run after a failure at any later point,
    // and leaves codes without a descriptor in the file empty.
    objfnt* fnt = newobjfnt(type, charmin, charmax, scale);
    // A file may hold a different number of descriptors than the range needs:
    // read them all, keep those the range has room for.
    for (int i = 0; i < nchars; ++i) {
        unsigned char d[k_iDescBytes];
        if (!ReadBytes(f, d, sizeof d)) {
            vek::ConsoleErr("readobjfnt: file ends in the character descriptors\n");
            freeobjfnt(fnt);
            return nullptr;
        }
        if (i >= fnt->nchars)
            continue;
        chardesc& cd = fnt->chars[i];
        cd.movex = Short(d);
        cd.movey = Short(d + 2);
        cd.llx = Short(d + 4);
        cd.lly = Short(d + 6);
        cd.urx = Short(d + 8);
        cd.ury = Short(d + 10);
        // The length is set while data is still null, until the second loop loads the program.
        // freeobjfnt goes by data and not by datalen, so stopping in between is harmless.
        cd.datalen = Long(d + 16);
    }
    for (int i = 0; i < nchars; ++i) {
        // Programs follow in code order for every descriptor of the file.
        chardesc* cd = i < fnt->nchars ? &fnt->chars[i] : nullptr;
        // Descriptors beyond the range were not kept, so their program lengths are unknown here.
        // Their programs come after all the kept ones and can be left unread.
        if (cd == nullptr || cd->datalen <= 0)
            continue;
        // A program longer than the rest of the file is never allocated (nor
        // one whose words and end mark pass int).
        if (!vek::ClaimFits(uint64_t(cd->datalen), 1, vek::BytesLeft(f)) || cd->datalen > INT32_MAX - 2) {
            vek::ConsoleErr("readobjfnt: character program of %d bytes is longer than the file\n", cd->datalen);
            freeobjfnt(fnt);
            return nullptr;
        }
        // An odd length loses its last byte: 9 bytes give 4 words. All 9 are still read from the
        // file, so that the next program starts at the right place.
        int words = cd->datalen / 2;
        // The spare word keeps the size above zero for a 1-byte program. At the largest accepted
        // length, 2147483645, the sum is 2147483646 and still fits an int.
        cd->data = static_cast<short*>(mymalloc(2 * words + 2));
        unsigned char* raw = static_cast<unsigned char*>(mymalloc(cd->datalen));
        bool ok = ReadBytes(f, raw, static_cast<size_t>(cd->datalen));
        for (int w = 0; ok && w < words; ++w)
            cd->data[w] = Short(raw + 2 * w);
        myfree(raw);
        // The program is already attached to its descriptor, so freeobjfnt releases it too; the
        // raw buffer was freed above for both outcomes.
        if (!ok) {
            vek::ConsoleErr("readobjfnt: file ends in the character programs\n");
            freeobjfnt(fnt);
            return nullptr;
        }
        // Rounded down to whole words, because the program readers take datalen / 2 as the word
        // count.
        cd->datalen = 2 * words;
    }
    fnt->freeaddr = 0;
    return fnt;
}

}  // namespace

// Loads a fresh copy on each call, outside the cache; the caller releases it with freeobjfnt. A
// name starting with "#" refers to a resource in the program file, so the stream must be closed
// with res_fclose, which leaves that file open.
objfnt* readobjfnt(const char* name)
{
    FILE* f = res_fopen(name, "r");
    if (f == nullptr) {
        vek::ConsoleErr("readobjfnt: can't open input file %s\n", name);
        return nullptr;
    }
    objfnt* fnt = ReadFromFile(f);
    res_fclose(f);
    return fnt;
}

// Writes the header, then all descriptors, then all programs in code order, which is the sequence
// ReadFromFile depends on. The font must not be null, and its stored character boxes are updated
// on the way.
int writeobjfnt(const vek::DiskPath& file, objfnt* fnt)
{
    // Must come before the descriptors are written, so that the boxes in the file match the
    // programs.
    calccharbboxes(fnt);
    // A link or another file's name at the path is replaced, never written through.
    FILE* f = vek::StreamOver(vek::OpenOwnFile(file, O_WRONLY | O_TRUNC, 0666), "wb");
    if (f == nullptr) {
        vek::ConsoleErr("writeobjfnt: can't open output file %s\n", file.c_str());
        return EOF;
    }
    // Zero filling gives bytes 18 and 19, which no field covers, a fixed value. The same holds for
    // bytes 12 to 15 of each descriptor below.
    unsigned char header[4 + k_iHeaderBytes] = {};
    byteorder::PutBe32(header, k_uObjFntMagic);
    byteorder::PutBe32(header + 4, static_cast<uint32_t>(fnt->freeaddr));
    PutShort(header + 8, fnt->type);
    PutShort(header + 10, fnt->charmin);
    PutShort(header + 12, fnt->charmax);
    PutShort(header + 14, fnt->nchars);
    PutShort(header + 16, fnt->scale);
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    for (int i = 0; ok && i < fnt->nchars; ++i) {
        const chardesc& cd = fnt->chars[i];
        unsigned char d[k_iDescBytes] = {};
        PutShort(d, cd.movex);
        PutShort(d + 2, cd.movey);
        PutShort(d + 4, cd.llx);
        PutShort(d + 6, cd.lly);
        PutShort(d + 8, cd.urx);
        PutShort(d + 10, cd.ury);
        // Uses the same condition as the program loop below. A length without data would make the
        // reader take the next character's bytes for this one.
        byteorder::PutBe32(d + 16, static_cast<uint32_t>(cd.data != nullptr && cd.datalen > 0 ? cd.datalen : 0));
        ok = fwrite(d, 1, sizeof d, f) == sizeof d;
    }
    for (int i = 0; ok && i < fnt->nchars; ++i) {
        const chardesc& cd = fnt->chars[i];
        if (cd.data == nullptr || cd.datalen <= 0)
            continue;
        // Writes whole words, so datalen must be even to match the length in the descriptor.
        // addchardata and the reader both keep it so.
        for (int w = 0; ok && w < cd.datalen / 2; ++w) {
            unsigned char b[2];
            PutShort(b, cd.data[w]);
            ok = fwrite(b, 1, 2, f) == 2;
        }
    }
    // Buffered bytes may reach the disk only now, so a failed close counts as a failed write. The
    // stream is closed even when an earlier write failed.
    int closed = fclose(f);
    return ok ? closed : EOF;
}

// Checks just the four magic bytes, so 1 does not promise that readobjfnt will accept the rest. A
// file that cannot be opened also gives 0.
int isobjfnt(const char* name)
{
    FILE* f = res_fopen(name, "r");
    if (f == nullptr) {
        vek::ConsoleErr("isobjfnt: can't open input file %s\n", name);
        return 0;
    }
    unsigned char b[4];
    bool magic = ReadBytes(f, b, 4) && static_cast<uint32_t>(Long(b)) == k_uObjFntMagic;
    res_fclose(f);
    return magic ? 1 : 0;
}

// All arguments are narrowed to short, and the range must hold at most 32767 codes. Codes 40 to 44
// give 5 descriptors; an empty range still allocates one, so chars can be used and freed as usual.
objfnt* newobjfnt(int type, int charmin, int charmax, int fscale)
{
    objfnt* fnt = static_cast<objfnt*>(mymalloc(sizeof(objfnt)));
    fnt->freeaddr = 0;
    fnt->type = static_cast<short>(type);
    fnt->charmin = static_cast<short>(charmin);
    fnt->charmax = static_cast<short>(charmax);
    fnt->nchars = static_cast<short>(charmax - charmin + 1);
    fnt->scale = static_cast<short>(fscale);
    fnt->chars =
        static_cast<chardesc*>(mymalloc(static_cast<int>(sizeof(chardesc)) * (fnt->nchars > 0 ? fnt->nchars : 1)));
    // Null data with zero length is how the other functions recognise a character without a
    // program.
    memset(fnt->chars, 0, sizeof(chardesc) * static_cast<size_t>(fnt->nchars > 0 ? fnt->nchars : 1));
    return fnt;
}

// Does not touch the cache or objfnt_cur. A cached font must go through fontpurge instead, or its
// entry would keep a dangling pointer.
void freeobjfnt(objfnt* fnt)
{
    if (fnt == nullptr)
        return;
    for (int i = 0; i < fnt->nchars; ++i)
        if (fnt->chars[i].data != nullptr)
            myfree(fnt->chars[i].data);
    myfree(fnt->chars);
    myfree(fnt);
}

// Stores a copy of the program, so the caller keeps its buffer. nshorts counts words while datalen
// counts bytes: 9 words give 18. The old program is freed before the copy, so data must not point
// into it. Advance and box stay as they were.
void addchardata(objfnt* fnt, int code, const short* data, int nshorts)
{
    int index = chartoindex(fnt, code);
    if (index < 0) {
        vek::ConsoleErr("Addchardata bad poop\n");
        return;
    }
    chardesc& cd = fnt->chars[index];
    if (cd.data != nullptr)
        myfree(cd.data);
    cd.data = static_cast<short*>(mymalloc(2 * nshorts + 2));
    memcpy(cd.data, data, sizeof(short) * static_cast<size_t>(nshorts));
    cd.datalen = 2 * nshorts;
    fnt->freeaddr = 0;
}

void addcharmetrics(objfnt* fnt, int code, int movex, int movey)
{
    int index = chartoindex(fnt, code);
    if (index < 0) {
        vek::ConsoleErr("Addcharmetrics bad poop\n");
        return;
    }
    fnt->chars[index].movex = static_cast<short>(movex);
    fnt->chars[index].movey = static_cast<short>(movey);
}

// The program is a single end operation of PO_TYPE fonts. charexists then reports 1 because the
// length is 2, yet there are no vertices, so calccharbboxes gives the character no box.
void fakechar(objfnt* fnt, int code, int width)
{
    const short program[1] = {PO_RET};
    addchardata(fnt, code, program, 1);
    addcharmetrics(fnt, code, width, 0);
}

// Characters with a program in src replace those in dest; the rest of dest is kept, and src codes
// outside dest's range are ignored. Type and scale are neither compared nor converted, so the two
// fonts must already agree on them.
void mergefont(objfnt* dest, objfnt* src)
{
    for (int code = dest->charmin; code <= dest->charmax; ++code) {
        chardesc* from = getchardesc(src, code);
        if (from == nullptr || from->data == nullptr || from->datalen <= 0)
            continue;
        // Cannot be null, since the code comes from dest's own range.
        chardesc* to = getchardesc(dest, code);
        to->movex = from->movex;
        to->movey = from->movey;
        to->llx = from->llx;
        to->lly = from->lly;
        to->urx = from->urx;
        to->ury = from->ury;
        addchardata(dest, code, from->data, from->datalen / 2);
    }
}

// Every lookup by code relies on this check for null fonts and codes out of range. In a font of 40
// to 44, code 42 gives 2 and code 45 gives -1.
int chartoindex(objfnt* fnt, int code)
{
    if (fnt == nullptr || code < fnt->charmin || code > fnt->charmax)
        return -1;
    return code - fnt->charmin;
}

chardesc* getchardesc(objfnt* fnt, int code)
{
    int index = chartoindex(fnt, code);
    return index < 0 ? nullptr : &fnt->chars[index];
}

short* getcharprog(objfnt* fnt, int code)
{
    chardesc* cd = getchardesc(fnt, code);
    return cd != nullptr && cd->datalen > 0 ? cd->data : nullptr;
}

int charexists(objfnt* fnt, int code) { return getcharprog(fnt, code) != nullptr ? 1 : 0; }

// Reads the stored box instead of walking the program, so calccharbboxes must have run since the
// last change. A newly made font has zero boxes and answers 1.
int hasvertdata(objfnt* fnt, int code)
{
    chardesc* cd = getchardesc(fnt, code);
    return cd != nullptr && cd->llx != k_iNoBox ? 1 : 0;
}

// Both outputs are written in every case, as 0 for a code outside the range. A character with an
// advance but no program still returns 1, unlike in charexists. The values are unscaled font
// units.
int getcharadvance(objfnt* fnt, int code, float* dx, float* dy)
{
    chardesc* cd = getchardesc(fnt, code);
    *dx = cd != nullptr ? cd->movex : 0.0f;
    *dy = cd != nullptr ? cd->movey : 0.0f;
    return cd != nullptr ? 1 : 0;
}

// The cache owns the returned font, which stays valid until fontpurge removes it. Each failure
// returns null and leaves the current font selected.
objfnt* fontname(const char* name)
{
    Lock lock(ObjFntMutex());
    if (name == nullptr)
        return nullptr;
    int index = FindCached(name);
    if (index >= 0) {
        objfnt_cur = g_aObjfnts[index];
        return objfnt_cur;
    }
    // Tested after the lookup, so names already cached can still be selected when all 80 places
    // are taken.
    if (g_iNfonts >= k_iMaxCachedFonts) {
        vek::ConsoleErr("fontname: too many fonts\n");
        return nullptr;
    }
    objfnt* fnt = readobjfnt(name);
    if (fnt == nullptr) {
        vek::ConsoleErr("fontname: can't find font %s\n", name);
        return nullptr;
    }
    g_aNames[g_iNfonts] = static_cast<char*>(mymalloc(static_cast<int>(strlen(name)) + 1));
    strcpy(g_aNames[g_iNfonts], name);
    g_aObjfnts[g_iNfonts] = fnt;
    ++g_iNfonts;
    objfnt_cur = fnt;
    return fnt;
}

void fontsetsize(float sizex, float sizey)
{
    Lock lock(ObjFntMutex());
    objfnt_size = objfnt_sizex = sizex;
    objfnt_sizey = sizey;
}

// Changes the horizontal size alone, and does nothing without a current font; objfnt_size keeps
// the value from fontsetsize.
void setFontWidth(float sizex)
{
    Lock lock(ObjFntMutex());
    if (objfnt_cur != nullptr)
        objfnt_sizex = sizex;
}

// The font does not enter the cache and still belongs to the caller, who must select another one
// before freeing it. Null is allowed and means no current font.
void fontptr(objfnt* fnt)
{
    Lock lock(ObjFntMutex());
    objfnt_cur = fnt;
}

// A null or uncached name frees nothing: it resets the position to the origin and objfnt_size to
// 1, leaving objfnt_sizex and objfnt_sizey alone.
void fontpurge(const char* name)
{
    Lock lock(ObjFntMutex());
    int index = name != nullptr ? FindCached(name) : -1;
    if (index < 0) {
        objfnt_xpos = objfnt_ypos = 0.0f;
        objfnt_size = 1.0f;
        return;
    }
    objfnt* purged = g_aObjfnts[index];
    freeobjfnt(purged);
    myfree(g_aNames[index]);
    // Closes the gap and keeps the order. Removing entry 5 of 80 moves entries 6 to 79 down by
    // one, and the bound keeps i + 1 inside the used part.
    for (int i = index; i + 1 < g_iNfonts; ++i) {
        g_aNames[i] = g_aNames[i + 1];
        g_aObjfnts[i] = g_aObjfnts[i + 1];
    }
    --g_iNfonts;
    // If the removed font was current, the first remaining entry takes its place, so that
    // objfnt_cur does not refer to freed memory.
    if (objfnt_cur == purged)
        objfnt_cur = g_iNfonts > 0 ? g_aObjfnts[0] : nullptr;
}

void fontmoveto(float x, float y)
{
    Lock lock(ObjFntMutex());
    objfnt_xpos = x;
    objfnt_ypos = y;
}

void fontrmoveto(float dx, float dy)
{
    Lock lock(ObjFntMutex());
    objfnt_xpos += dx;
    objfnt_ypos += dy;
}

// Adds the advances in whole font units and scales once at the end. Advances 250 and 300 at scale
// 500 and size 12 give 550 * 12 / 500 = 13.2. Codes outside the font add nothing. Unsigned bytes
// matter here: 0xE9 must look up 233, not a negative code.
float fontstringwidth(const unsigned char* string)
{
    Lock lock(ObjFntMutex());
    // A zero scale is caught here because the sum is divided by it.
    if (objfnt_cur == nullptr || string == nullptr || objfnt_cur->scale == 0)
        return 0.0f;
    long sum = 0;
    for (; *string != 0; ++string)
        if (chardesc* cd = getchardesc(objfnt_cur, *string))
            sum += cd->movex;
    return static_cast<float>(sum) * objfnt_sizex / static_cast<float>(objfnt_cur->scale);
}

int fontcachecount()
{
    Lock lock(ObjFntMutex());
    return g_iNfonts;
}

void fntpointmode(int n)
{
    Lock lock(ObjFntMutex());
    dopoints = n;
}

// Maps code 32 to entry 0 and code 255 to entry 223. The result points into the table and must not
// be freed.
const char* asciiname(int code)
{
    if (code < 32 || code > 255)
        return nullptr;
    return charlist[code - 32].name + 1;
}

namespace {

// Walks a program of operations 1..lastCounted, each a count and that many
// vertices, until one of the two end operations.
void WalkCountedOps(ProgReader& prog, short lastCounted, short endA, short endB, const char* badOp,
                    void (*func)(short*))
{
    short op, n;
    // The words 1, 3, 0, 0, 10, -5, 7, 20, 3 in a PO font read as operation 1 with 3 vertices,
    // then end operation 3. func is called for (0,0), (10,-5) and (7,20).
    while (prog.Get(op)) {
        if (op == endA || op == endB)
            return;
        // The length of an unknown operation is unknown too, so the walk cannot skip it and has to
        // stop.
        if (op < 1 || op > lastCounted) {
            vek::ConsoleErr("%s", badOp);
            return;
        }
        // If the program ends before all n vertices, none of them is passed on.
        short* v = prog.Get(n) ? prog.Verts(n) : nullptr;
        if (v == nullptr)
            return;
        // func receives a pointer into the font's own data, so a callback that writes through it
        // changes the font.
        for (int i = 0; i < n; ++i)
            func(v + 2 * i);
    }
}

}  // namespace

void applytocharverts(objfnt* fnt, int code, void (*func)(short*))
{
    chardesc* cd = getchardesc(fnt, code);
    // Also covers a null font, before fnt->type is read below. A character without a program
    // passes this test, but its ProgReader is empty and the walk ends at once.
    if (cd == nullptr)
        return;
    ProgReader prog(cd);
    short op;
    switch (fnt->type) {
    case TM_TYPE:
        WalkCountedOps(prog, TM_ENDBGNTMESH, TM_RETENDTMESH, TM_RET, "applytocharverts: bad TM op\n", func);
        return;
    case PO_TYPE:
        WalkCountedOps(prog, PO_ENDBGNLOOP, PO_RETENDLOOP, PO_RET, "applytocharverts: bad PO op\n", func);
        return;
    case SP_TYPE:
        // Spline operations carry no count word; the operation itself fixes the number of
        // vertices. Control points of curves are passed on as well, so a box made from them can be
        // larger than the drawn curve.
        while (prog.Get(op)) {
            int count = 0;
            switch (op) {
            case SP_MOVETO:
            case SP_LINETO: count = 1; break;
            case SP_CURVETO: count = 3; break;
            // Has no vertices, so it goes straight to the next operation of the while loop.
            case SP_CLOSEPATH: continue;
            case SP_RETCLOSEPATH:
            case SP_RET: return;
            default: vek::ConsoleErr("applytocharverts: bad SP op\n"); return;
            }
            short* v = prog.Verts(count);
            if (v == nullptr)
                return;
            for (int i = 0; i < count; ++i)
                func(v + 2 * i);
        }
        return;
    default: vek::ConsoleErr("applytocharverts: bad obj font type\n");
    }
}

void applytoobjfntverts(objfnt* fnt, void (*func)(short*))
{
    // The counter is an int, so the loop still ends when charmax is 32767.
    for (int code = fnt->charmin; code <= fnt->charmax; ++code)
        applytocharverts(fnt, code, func);
}

void applytocharedges(objfnt* fnt, int code, void (*)(short*, short*))
{
    if (fnt->type != PO_TYPE) {
        vek::ConsoleErr("applytocharedges only works on PO_TYPE fonts\n");
        vek::EndProcess(1);
    }
    chardesc* cd = getchardesc(fnt, code);
    if (cd == nullptr || cd->data == nullptr)
        return;
    ProgReader prog(cd);
    short op, n;
    while (prog.Get(op) && (op == PO_BGNLOOP || op == PO_ENDBGNLOOP)) {
        if (!prog.Get(n) || prog.Verts(n) == nullptr)
            return;
        for (int i = 0; i < n; ++i)
            vek::ConsoleOut("BIGGGG TIME ERROR HERE!-prototype did not match at upgrade\n");
    }
}

// Stores each character's box from its program. Characters without vertices get k_iNoBox on all
// four sides, which is what hasvertdata tests. Call it after changing programs.
void calccharbboxes(objfnt* fnt)
{
    Lock lock(ObjFntMutex());
    for (int code = fnt->charmin; code <= fnt->charmax; ++code) {
        ResetBox();
        applytocharverts(fnt, code, widen);
        chardesc* cd = getchardesc(fnt, code);
        bool none = g_iXmin == k_iNoBox;
        cd->llx = static_cast<short>(none ? k_iNoBox : g_iXmin);
        cd->lly = static_cast<short>(none ? k_iNoBox : g_iYmin);
        cd->urx = static_cast<short>(none ? k_iNoBox : g_iXmax);
        cd->ury = static_cast<short>(none ? k_iNoBox : g_iYmax);
    }
}

// Walks the programs of the whole font, so the stored character boxes are neither used nor
// changed. Without vertices all four outputs are k_iNoBox.
void fontbbox(objfnt* fnt, int* llx, int* lly, int* urx, int* ury)
{
    Lock lock(ObjFntMutex());
    ResetBox();
    applytoobjfntverts(fnt, widen);
    bool none = g_iXmin == k_iNoBox;
    *llx = none ? k_iNoBox : g_iXmin;
    *lly = none ? k_iNoBox : g_iYmin;
    *urx = none ? k_iNoBox : g_iXmax;
    *ury = none ? k_iNoBox : g_iYmax;
}

namespace {

struct FPoint {
    double x, y;
};

// m is the curve's midpoint and c the midpoint of the chord. When they lie close enough the piece
// counts as flat and its end point is reported; otherwise both halves are handled, first half
// first, so points come in curve order. For (0,0), (0,8), (8,8), (8,0), m is (4,6) and c is (4,0);
// the squared distance 36 is not below 4, so it splits. Both halves are then flat and report (4,6)
// and (8,0).
void bezadapt(FPoint p0, FPoint p1, FPoint p2, FPoint p3, double tolerance2, void (*vertfunc)(short*), int depth)
{
    FPoint m = {(p0.x + 3 * p1.x + 3 * p2.x + p3.x) / 8, (p0.y + 3 * p1.y + 3 * p2.y + p3.y) / 8};
    FPoint c = {(p0.x + p3.x) / 2, (p0.y + p3.y) / 2};
    double dx = m.x - c.x, dy = m.y - c.y;
    // The depth bound only guards against non-finite input.
    if (dx * dx + dy * dy < tolerance2 || depth > 24) {
        // The cast drops the fraction toward zero, so 4.75 becomes 4.
        short v[2] = {static_cast<short>(p3.x), static_cast<short>(p3.y)};
        vertfunc(v);
        return;
    }
    // a1, a2 and b1, b2 are the inner control points of the two halves. Both halves share m, so
    // they join without a gap.
    FPoint a1 = {(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
    FPoint a2 = {(p0.x + 2 * p1.x + p2.x) / 4, (p0.y + 2 * p1.y + p2.y) / 4};
    FPoint b1 = {(p1.x + 2 * p2.x + p3.x) / 4, (p1.y + 2 * p2.y + p3.y) / 4};
    FPoint b2 = {(p2.x + p3.x) / 2, (p2.y + p3.y) / 2};
    bezadapt(p0, a1, a2, m, tolerance2, vertfunc, depth + 1);
    bezadapt(m, b1, b2, p3, tolerance2, vertfunc, depth + 1);
}

}  // namespace

// The tolerance is 2 font units, passed squared so that no square root is needed. v0 itself is not
// reported; a caller that needs the start point must add it.
void objfnt_drawcurve(const short* v0, const short* v1, const short* v2, const short* v3, void (*vertfunc)(short*))
{
    constexpr double k_dTolerance = 2.0;
    auto point = [](const short* v) { return FPoint{static_cast<double>(v[0]), static_cast<double>(v[1])}; };
    bezadapt(point(v0), point(v1), point(v2), point(v3), k_dTolerance * k_dTolerance, vertfunc, 0);
}

void printobjfnt(objfnt* fnt)
{
    vek::ConsoleOut("Object font type is %d\n", fnt->type);
    vek::ConsoleOut("First char is %d\n", fnt->charmin);
    vek::ConsoleOut("Last char is %d\n", fnt->charmax);
    vek::ConsoleOut("Num chars is %d\n", fnt->nchars);
    vek::ConsoleOut("Fnt scale is %d\n\n", fnt->scale);
}

namespace {

// Follows the same layout as WalkCountedOps. The operation's name is printed before its count is
// read, so a program cut short there shows the name without vertices.
void poly_print(chardesc* cd)
{
    ProgReader prog(cd);
    short op, n;
    while (prog.Get(op)) {
        switch (op) {
        case PO_BGNLOOP: vek::ConsoleOut("bgnloop\n"); break;
        case PO_ENDBGNLOOP: vek::ConsoleOut("endbgnloop\n\n"); break;
        case PO_RETENDLOOP: vek::ConsoleOut("retendloop\n\n"); return;
        case PO_RET: vek::ConsoleOut("ret\n\n"); return;
        default: vek::ConsoleErr("poly_print: bad PO op\n"); return;
        }
        short* v = prog.Get(n) ? prog.Verts(n) : nullptr;
        if (v == nullptr)
            return;
        for (int i = 0; i < n; ++i)
            vek::ConsoleOut("\tvert %d %d\n", v[2 * i], v[2 * i + 1]);
    }
}

// Every moveto prints "beginloop" because it opens a new contour; the close operations print the
// matching "endloop".
void spline_print(chardesc* cd)
{
    ProgReader prog(cd);
    short op;
    while (prog.Get(op)) {
        short* v = nullptr;
        switch (op) {
        case SP_MOVETO:
            if ((v = prog.Verts(1)) == nullptr)
                return;
            vek::ConsoleOut("beginloop\n");
            vek::ConsoleOut("    moveto %d %d\n", v[0], v[1]);
            break;
        case SP_LINETO:
            if ((v = prog.Verts(1)) == nullptr)
                return;
            vek::ConsoleOut("    lineto %d %d\n", v[0], v[1]);
            break;
        case SP_CURVETO:
            if ((v = prog.Verts(3)) == nullptr)
                return;
            vek::ConsoleOut("    curveto %d %d %d %d %d %d\n", v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case SP_CLOSEPATH: vek::ConsoleOut("endloop\n"); break;
        case SP_RETCLOSEPATH:
            vek::ConsoleOut("endloop\n");
            vek::ConsoleOut("ret\n\n");
            return;
        case SP_RET: vek::ConsoleOut("ret\n\n"); return;
        default: vek::ConsoleErr("spline_print: bad SP op\n"); return;
        }
    }
}

}  // namespace

// Returns 0 just for a code outside the font. An empty program or a type that cannot be printed
// still gives 1.
int printobjchar(objfnt* fnt, int code)
{
    chardesc* cd = getchardesc(fnt, code);
    if (cd == nullptr)
        return 0;
    if (const char* name = asciiname(code))
        vek::ConsoleOut("Charname: \"%s\"  code is %d\n", name, code);
    else
        vek::ConsoleOut("Charname: NULL code is %d\n", code);
    vek::ConsoleOut("Advance %d %d\n", cd->movex, cd->movey);
    vek::ConsoleOut("Bbox %d %d to %d %d\n", cd->llx, cd->lly, cd->urx, cd->ury);
    vek::ConsoleOut("Data %d tokens\n\n", cd->datalen / 2);
    // Skipping empty programs here also avoids the type messages below for characters that have
    // nothing to print.
    if (cd->data != nullptr && cd->datalen > 0) {
        switch (fnt->type) {
        case PO_TYPE: poly_print(cd); break;
        case SP_TYPE: spline_print(cd); break;
        case TM_TYPE: vek::ConsoleErr("printobjchar: can't print meshed fonts yet\n"); break;
        default: vek::ConsoleErr("printobjchar: bad obj font type\n"); break;
        }
    }
    return 1;
}
