// Drawing of outline-font characters and strings with OpenGL (engine build).
#define GL_GLEXT_PROTOTYPES 1
#include "foundation/fonts/ObjFnt.h"

#include "engine/base/EngineTrace.h"
#include "foundation/fonts/ObjFntProg.h"
#include "platform/gfx/VekGLX.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Pieces go to GL as they come, one glBegin/glEnd each.
struct ImmediatePieces {
    void Begin(GLenum mode) { glBegin(mode); }
    void Vertex(const short* v) { glVertex2sv(v); }
    void End() { glEnd(); }
};

// The pieces of one string gathered to go to GL as few draws: positions in
// font units, each with the translation of its glyph (the last column of
// the model-view-projection matrix it would be drawn under), and runs of one
// primitive type in drawing order. Separate triangles join the run before.
class GlyphBatch {
public:
    void Clear()
    {
        m_iCount = 0;
        m_Runs.clear();
    }
    void SetTranslation(const GLfloat (&column)[4])
    {
        for (int i = 0; i < 4; ++i)
            m_Translation[i] = column[i];
    }
    void Begin(GLenum mode)
    {
        if (mode != GL_TRIANGLES || m_Runs.empty() || m_Runs.back().mode != GL_TRIANGLES)
            m_Runs.push_back({mode, static_cast<GLint>(m_iCount), 0});
    }
    void Vertex(const short* v)
    {
        if (m_Runs.empty())
            return;
        if (m_iCount == m_iCapacity) {
            m_iCapacity = m_iCapacity == 0 ? 4096 : 2 * m_iCapacity;
            m_Positions.resize(2 * m_iCapacity);
            m_Translations.resize(4 * m_iCapacity);
        }
        GLshort* position = &m_Positions[2 * m_iCount];
        position[0] = v[0];
        position[1] = v[1];
        GLfloat* translation = &m_Translations[4 * m_iCount];
        for (int i = 0; i < 4; ++i)
            translation[i] = m_Translation[i];
        ++m_iCount;
        ++m_Runs.back().count;
    }
    void End() {}
    void Draw(GLuint program);

private:
    struct Run {
        GLenum mode;
        GLint first;
        GLsizei count;
    };
    // Kept at their largest: m_iCount vertices are in use.
    std::vector<GLshort> m_Positions;
    std::vector<GLfloat> m_Translations;
    size_t m_iCount = 0;
    size_t m_iCapacity = 0;
    std::vector<Run> m_Runs;
    std::vector<GLint> m_Firsts;
    std::vector<GLsizei> m_Counts;
    GLfloat m_Translation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// Only the arrays the program reads are on: the position (generic
// attribute 0 would stand for it), the translation, and no colour array
// over the current colour.
void GlyphBatch::Draw(GLuint program)
{
    if (m_Runs.empty())
        return;
    GLint arrayBuffer = 0, boundProgram = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &boundProgram);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glDisableVertexAttribArrayARB(0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, m_Positions.data());
    glEnableVertexAttribArrayARB(vek::gfx::k_uTranslationAttrib);
    glVertexAttribPointerARB(vek::gfx::k_uTranslationAttrib, 4, GL_FLOAT, GL_FALSE, 0, m_Translations.data());
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, program);
    glEnable(GL_VERTEX_PROGRAM_ARB);
    for (size_t i = 0; i < m_Runs.size();) {
        const GLenum mode = m_Runs[i].mode;
        m_Firsts.clear();
        m_Counts.clear();
        for (; i < m_Runs.size() && m_Runs[i].mode == mode; ++i) {
            m_Firsts.push_back(m_Runs[i].first);
            m_Counts.push_back(m_Runs[i].count);
        }
        if (m_Firsts.size() == 1)
            glDrawArrays(mode, m_Firsts[0], m_Counts[0]);
        else
            glMultiDrawArrays(mode, m_Firsts.data(), m_Counts.data(), static_cast<GLsizei>(m_Firsts.size()));
    }
    glDisable(GL_VERTEX_PROGRAM_ARB);
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(boundProgram));
    glPopClientAttrib();
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
}

template <typename Pieces>
void tmesh_draw(chardesc* cd, Pieces& pieces)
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
        pieces.Vertex(v);
        last[0] = last[1];
        last[1] = v;
    };
    auto begin = [&](Open mode) {
        if (open == mode && mode == Open::Triangles)
            return;
        if (open != Open::None)
            pieces.End();
        pieces.Begin(mode == Open::Triangles ? GL_TRIANGLES : GL_TRIANGLE_STRIP);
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
        pieces.End();
}

template <typename Pieces>
void poly_draw(chardesc* cd, Pieces& pieces)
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
            pieces.End();
        pieces.Begin(GL_LINE_LOOP);
        open = true;
        for (int i = 0; i < n; ++i)
            pieces.Vertex(v + 2 * i);
    }
    if (open)
        pieces.End();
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
                glVertex2sv(p);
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
            glVertex2sv(v);
            break;
        case SP_LINETO:
            if ((v = prog.Verts(1)) == nullptr)
                goto done;
            glVertex2sv(v);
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

// The model-view matrix m moved by (x, y) as glTranslatef moves it: the
// same operations in the same order (this file is built without contracting
// them into fused multiply-adds, as the GL's own matrix code is).
void Translate(GLfloat (&m)[16], GLfloat x, GLfloat y)
{
    const GLfloat z = 0.0f;
    for (int i = 0; i < 4; ++i)
        m[12 + i] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i];
}

// The last column of projection p times model-view m, as the GL multiplies
// them for the fixed-function position.
void ProjectedTranslation(const GLfloat (&p)[16], const GLfloat (&m)[16], GLfloat (&column)[4])
{
    for (int i = 0; i < 4; ++i)
        column[i] = p[i] * m[12] + p[4 + i] * m[13] + p[8 + i] * m[14] + p[12 + i] * m[15];
}

// The string's glyphs as one batch (fontshow's drawing where the context's
// translation program can place them): the same vertices, in the same order,
// each under the matrix it would have been drawn under, so the same pixels.
// The matrix is then moved glyph by glyph as drawing each glyph leaves it.
int BatchedShow(const unsigned char* string, GLuint program)
{
    static GlyphBatch s_Batch;  // kept for its storage; drawing is under the font lock
    GLfloat modelview[16], projection[16], column[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    s_Batch.Clear();
    int drawn = 0;
    for (const unsigned char* c = string; *c != 0; ++c) {
        chardesc* cd = getchardesc(objfnt_cur, *c);
        if (cd == nullptr)
            continue;
        if (cd->data != nullptr && cd->datalen > 0) {
            ProjectedTranslation(projection, modelview, column);
            s_Batch.SetTranslation(column);
            if (objfnt_cur->type == TM_TYPE)
                tmesh_draw(cd, s_Batch);
            else
                poly_draw(cd, s_Batch);
        }
        Translate(modelview, cd->movex, cd->movey);
        ++drawn;
    }
    s_Batch.Draw(program);
    for (const unsigned char* c = string; *c != 0; ++c)
        if (chardesc* cd = getchardesc(objfnt_cur, *c))
            glTranslatef(cd->movex, cd->movey, 0.0f);
    return drawn;
}

// Whether the current font's glyphs can go as one batch: meshes or outlines
// drawn through the model-view matrix, with the context's program at hand.
GLuint BatchProgram()
{
    const bool batchable = objfnt_cur->type == TM_TYPE || (objfnt_cur->type == PO_TYPE && dopoints == 0);
    GLint matrixMode = 0;
    if (batchable)
        glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    return batchable && matrixMode == GL_MODELVIEW ? vek::gfx::TranslationProgram() : 0;
}

}  // namespace

int drawobjchar(objfnt* fnt, int code)
{
    Lock lock(ObjFntMutex());
    chardesc* cd = getchardesc(fnt, code);
    if (cd == nullptr)
        return 0;
    if (cd->data != nullptr && cd->datalen > 0) {
        ImmediatePieces pieces;
        switch (fnt->type) {
        case TM_TYPE: tmesh_draw(cd, pieces); break;
        case PO_TYPE:
            if (dopoints == 0)
                poly_draw(cd, pieces);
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
    if (GLuint program = BatchProgram())
        return BatchedShow(string, program);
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
