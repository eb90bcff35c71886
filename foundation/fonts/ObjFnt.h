// The outline-font library: font objects read from ".of" files, the process's
// font cache and current font, string metrics and (in the engine build)
// drawing with OpenGL.
//
// The state is process-wide. Every call takes the font lock; a caller that
// selects a font and then measures or draws with it holds a FontLock over the
// whole sequence so that another thread cannot change the selection between.
#pragma once

#include "foundation/core/VekPaths.h"

#include <cstdint>
#include <mutex>

inline constexpr int TM_TYPE = 1;
inline constexpr int PO_TYPE = 2;
inline constexpr int SP_TYPE = 3;

// Program operation codes.
inline constexpr short TM_BGNTMESH = 1, TM_SWAPTMESH = 2, TM_ENDBGNTMESH = 3, TM_RETENDTMESH = 4, TM_RET = 5;
inline constexpr short PO_BGNLOOP = 1, PO_ENDBGNLOOP = 2, PO_RETENDLOOP = 3, PO_RET = 4;
inline constexpr short SP_MOVETO = 1, SP_LINETO = 2, SP_CURVETO = 3, SP_CLOSEPATH = 4, SP_RETCLOSEPATH = 5, SP_RET = 6;

inline constexpr uint32_t k_uObjFntMagic = 0x93339333;
inline constexpr short k_iNoBox = 30000;
inline constexpr int k_iMaxCachedFonts = 80;

struct chardesc {
    short movex, movey;
    short llx, lly, urx, ury;
    short* data;
    int32_t datalen;
};

struct objfnt {
    int32_t freeaddr;
    short type;
    short charmin, charmax;
    short nchars;
    short scale;
    chardesc* chars;
};

struct pschar {
    const char* name;
    int32_t code;
    int32_t prog;
};

extern const pschar charlist[224];

// Process-wide font state.
extern objfnt* objfnt_cur;
extern float objfnt_sizex, objfnt_sizey, objfnt_size;
extern float objfnt_xpos, objfnt_ypos;
extern int dopoints;

// Holds the font lock (recursive) for a select-measure-draw sequence.
class FontLock {
public:
    FontLock();
    FontLock(const FontLock&) = delete;
    FontLock& operator=(const FontLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> m_Guard;
};

// Font files and objects.
objfnt* readobjfnt(const char* name);
// Writes the font to the file, made anew when a link, another owner's file
// or a file with another name stands there; 0, or EOF when it cannot be
// written whole.
int writeobjfnt(const vek::DiskPath& file, objfnt* fnt);
int isobjfnt(const char* name);
objfnt* newobjfnt(int type, int charmin, int charmax, int fscale);
void freeobjfnt(objfnt* fnt);
void addchardata(objfnt* fnt, int code, const short* data, int nshorts);
void addcharmetrics(objfnt* fnt, int code, int movex, int movey);
void fakechar(objfnt* fnt, int code, int width);
void mergefont(objfnt* dest, objfnt* src);
int chartoindex(objfnt* fnt, int code);
chardesc* getchardesc(objfnt* fnt, int code);
short* getcharprog(objfnt* fnt, int code);
int charexists(objfnt* fnt, int code);
int hasvertdata(objfnt* fnt, int code);
int getcharadvance(objfnt* fnt, int code, float* dx, float* dy);

// Current font and size.
objfnt* fontname(const char* name);
void fontsetsize(float sizex, float sizey);
void setFontWidth(float sizex);
void fontptr(objfnt* fnt);
void fontpurge(const char* name);
void fontmoveto(float x, float y);
void fontrmoveto(float dx, float dy);
float fontstringwidth(const unsigned char* string);
inline float fontstringwidth(const char* string)
{
    return fontstringwidth(reinterpret_cast<const unsigned char*>(string));
}
// Number of fonts in the cache.
int fontcachecount();

// Drawing (the daemon build's fontshow draws nothing and returns 0).
int fontshow(const unsigned char* string);
inline int fontshow(const char* string) { return fontshow(reinterpret_cast<const unsigned char*>(string)); }
int drawobjchar(objfnt* fnt, int code);
int fontcentershow(const unsigned char* string);
int bboxshow(const unsigned char* string);
int drawobjcharbbox(objfnt* fnt, int code);
void drawrect(float x0, float y0, float x1, float y1);
void fntpointmode(int n);

// Diagnostics and tools.
void printobjfnt(objfnt* fnt);
int printobjchar(objfnt* fnt, int code);
const char* asciiname(int code);
void applytoobjfntverts(objfnt* fnt, void (*func)(short*));
void applytocharverts(objfnt* fnt, int code, void (*func)(short*));
void applytocharedges(objfnt* fnt, int code, void (*func)(short*, short*));
void fontbbox(objfnt* fnt, int* llx, int* lly, int* urx, int* ury);
void calccharbboxes(objfnt* fnt);
// Flattens the cubic curve through four vertices (x, y pairs) and calls
// vertfunc with each end point of the flattened pieces.
void objfnt_drawcurve(const short* v0, const short* v1, const short* v2, const short* v3, void (*vertfunc)(short*));
