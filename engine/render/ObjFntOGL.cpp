// Drawing of outline-font characters and strings with OpenGL (engine build).
#include "foundation/fonts/ObjFnt.h"

#include "engine/base/EngineTrace.h"
#include "foundation/fonts/ObjFntProg.h"

#include <GL/gl.h>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void Vertex(const short* v) { glVertex2sv(v); }

void tmesh_draw(chardesc* cd)
{
    // A strip of three vertices is one triangle: runs of them go to GL as one
    // batch of triangles, which draws the same pixels with far fewer
    // primitives (made fonts are mostly such strips).
    enum class Open { None, Strip, Triangles };
    ProgReader prog(cd);
    short op, n;
    Open open = Open::None;
    const short* last[2] = {nullptr, nullptr};  // the last two vertices emitted, older first
    auto emit = [&](const short* v) {
        Vertex(v);
        last[0] = last[1];
        last[1] = v;
    };
    auto begin = [&](Open mode) {
        if (open == mode && mode == Open::Triangles)
            return;
        if (open != Open::None)
            glEnd();
        glBegin(mode == Open::Triangles ? GL_TRIANGLES : GL_TRIANGLE_STRIP);
        open = mode;
    };
    while (prog.Get(op)) {
        if (op == TM_RETENDTMESH || op == TM_RET)
            break;
        if (op < TM_BGNTMESH || op > TM_ENDBGNTMESH) {
            engine::TraceError("tmesh_draw: bad TM op\n");
            break;
        }
        short* v = prog.Get(n) ? prog.Verts(n) : nullptr;
        if (v == nullptr)
            break;
        if (op == TM_SWAPTMESH && last[0] != nullptr) {
            const short* older = last[0];
            const short* newer = last[1];
            begin(Open::Strip);
            emit(newer);
            emit(older);
        } else {
            begin(n == 3 ? Open::Triangles : Open::Strip);
        }
        for (int i = 0; i < n; ++i)
            emit(v + 2 * i);
    }
    if (open != Open::None)
        glEnd();
}

void poly_draw(chardesc* cd)
{
    ProgReader prog(cd);
    short op, n;
    bool open = false;
    while (prog.Get(op)) {
        if (op == PO_RETENDLOOP || op == PO_RET)
            break;
        if (op != PO_BGNLOOP && op != PO_ENDBGNLOOP) {
            engine::TraceError("poly_draw: bad PO op\n");
            break;
        }
        short* v = prog.Get(n) ? prog.Verts(n) : nullptr;
        if (v == nullptr)
            break;
        if (open)
            glEnd();
        glBegin(GL_LINE_LOOP);
        open = true;
        for (int i = 0; i < n; ++i)
            Vertex(v + 2 * i);
    }
    if (open)
        glEnd();
}

void point_draw(chardesc* cd)
{
    ProgReader prog(cd);
    short op, n;
    int h = dopoints / 2 < 1 ? 1 : dopoints / 2;
    while (prog.Get(op)) {
        if (op == PO_RETENDLOOP || op == PO_RET)
            return;
        if (op != PO_BGNLOOP && op != PO_ENDBGNLOOP) {
            engine::TraceError("point_draw: bad PO op\n");
            return;
        }
        short* v = prog.Get(n) ? prog.Verts(n) : nullptr;
        if (v == nullptr)
            return;
        for (int i = 0; i < n; ++i) {
            if (i == 0)
                glColor3f(1.0f, 0.0f, 0.0f);  // the first vertex of each loop
            else
                glColor3f(1.0f, 1.0f, 1.0f);
            const short* p = v + 2 * i;
            if (dopoints == 1) {
                glBegin(GL_POINTS);
                Vertex(p);
                glEnd();
            } else {
                glRecti(p[0] - h, p[1] - h, p[0] + h, p[1] + h);
            }
        }
    }
}

void spline_draw(chardesc* cd)
{
    ProgReader prog(cd);
    short op;
    bool open = false;
    while (prog.Get(op)) {
        short* v = nullptr;
        switch (op) {
        case SP_MOVETO:
            if ((v = prog.Verts(1)) == nullptr)
                goto done;
            if (open)
                glEnd();
            glBegin(GL_LINE_LOOP);
            open = true;
            Vertex(v);
            break;
        case SP_LINETO:
            if ((v = prog.Verts(1)) == nullptr)
                goto done;
            Vertex(v);
            break;
        case SP_CURVETO:
            if (prog.Verts(3) == nullptr)
                goto done;
            engine::Trace("spline_draw()| FIX_LATER SP_CURVETO not supported\n");
            break;
        case SP_CLOSEPATH:
            if (open)
                glEnd();
            open = false;
            break;
        case SP_RETCLOSEPATH:
        case SP_RET: goto done;
        default: engine::TraceError("spline_draw: bad SP op\n"); goto done;
        }
    }
done:
    if (open)
        glEnd();
}

}  // namespace

int drawobjchar(objfnt* fnt, int code)
{
    Lock lock(ObjFntMutex());
    chardesc* cd = getchardesc(fnt, code);
    if (cd == nullptr)
        return 0;
    if (cd->data != nullptr && cd->datalen > 0) {
        switch (fnt->type) {
        case TM_TYPE: tmesh_draw(cd); break;
        case PO_TYPE:
            if (dopoints == 0)
                poly_draw(cd);
            else
                point_draw(cd);
            break;
        case SP_TYPE: spline_draw(cd); break;
        default: engine::TraceError("drawobjchar: bad obj font type\n"); break;
        }
    }
    glTranslatef(cd->movex, cd->movey, 0.0f);
    return 1;
}

int fontshow(const unsigned char* string)
{
    Lock lock(ObjFntMutex());
    if (objfnt_cur == nullptr || string == nullptr || objfnt_cur->scale == 0)
        return 0;
    objfnt_xpos += fontstringwidth(string);
    float scale = static_cast<float>(objfnt_cur->scale);
    glScalef(objfnt_sizex / scale, objfnt_sizey / scale, 0.0f);
    int drawn = 0;
    for (; *string != 0; ++string)
        drawn += drawobjchar(objfnt_cur, *string);
    return drawn;
}

int fontcentershow(const unsigned char* string)
{
    Lock lock(ObjFntMutex());
    fontrmoveto(-fontstringwidth(string) / 2.0f, 0.0f);
    return fontshow(string);
}

void drawrect(float x0, float y0, float x1, float y1)
{
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

int drawobjcharbbox(objfnt* fnt, int code)
{
    chardesc* cd = getchardesc(fnt, code);
    if (cd == nullptr)
        return 0;
    if (cd->llx != k_iNoBox)
        drawrect(cd->llx, cd->lly, cd->urx, cd->ury);
    return 1;
}

int bboxshow(const unsigned char* string)
{
    Lock lock(ObjFntMutex());
    if (objfnt_cur == nullptr || string == nullptr || objfnt_cur->scale == 0)
        return 0;
    glPushMatrix();
    glTranslatef(objfnt_xpos, objfnt_ypos, 0.0f);
    objfnt_xpos += fontstringwidth(string);
    float scale = static_cast<float>(objfnt_cur->scale);
    glScalef(objfnt_sizex / scale, objfnt_sizey / scale, 0.0f);
    int drawn = 0;
    for (; *string != 0; ++string)
        drawn += drawobjcharbbox(objfnt_cur, *string);
    glPopMatrix();
    return drawn;
}
