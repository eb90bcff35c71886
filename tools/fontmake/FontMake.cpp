// fontmake: makes the unit's outline fonts from a scalable face.
//
//   fontmake [-s scale] [-r first-last] face-file output-base
//
// writes output-base.of (closed outlines, curves flattened) and
// output-base.mf (the same outlines tessellated into triangle meshes), both
// in the outline-font file format, through the font library's own writer.
// The font covers the codes first..last (default 32-255, ISO Latin-1); one
// unit of font size is `scale` font units (default 1000).
#include "foundation/core/Confinement.h"
#include "foundation/fonts/ObjFnt.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <GL/glu.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Contour = std::vector<short>;  // x, y pairs

// Applies when -s is absent; the accepted range is 1 to 4000.
constexpr int k_iDefaultScale = 1000;
// The point count of a loop is stored in one short of the program, so 32767 is the largest that
// survives the cast.
constexpr int k_iMaxCount = 32767;

// Decomposes one glyph outline into flattened closed contours in font units
// of the made font.
class OutlineFlattener {
public:
    // The factor takes face units to units of the made font: scale 1000 over 2048 units per em is
    // about 0.488, so a coordinate of 1024 becomes 500.
    OutlineFlattener(double factor) : m_dFactor(factor) {}

    // Appends to contours, so the caller passes an empty vector. On false it may hold the part
    // decomposed before the failure.
    bool Flatten(FT_Outline* outline, std::vector<Contour>& contours)
    {
        // Zeroing the struct also sets its shift and delta to 0, so FreeType hands over the
        // coordinates unchanged.
        FT_Outline_Funcs funcs = {};
        funcs.move_to = MoveTo;
        funcs.line_to = LineTo;
        funcs.conic_to = ConicTo;
        funcs.cubic_to = CubicTo;
        m_pContours = &contours;
        // The curve callback receives only a point, with no user pointer, so it finds the
        // flattener through this static. Two Flatten calls must therefore not overlap.
        s_pActive = this;
        bool ok = FT_Outline_Decompose(outline, &funcs, this) == 0;
        s_pActive = nullptr;
        // FreeType closes a contour by returning to its start; that repeat is dropped because
        // loops and tessellator contours close themselves. Thus 0,0 10,0 10,10 0,0 keeps three
        // points. The size test stops a lone point from matching itself and vanishing.
        for (Contour& c : contours)
            if (c.size() >= 4 && c[0] == c[c.size() - 2] && c[1] == c[c.size() - 1])
                c.resize(c.size() - 2);
        return ok;
    }

private:
    // Rounds to the nearest unit, so 162.6 becomes 163; the scaled value must fit a short.
    short X(const FT_Vector* v) const { return static_cast<short>(std::lround(v->x * m_dFactor)); }
    short Y(const FT_Vector* v) const { return static_cast<short>(std::lround(v->y * m_dFactor)); }

    // Skips a point equal to the one before it, as neighbours can round to the same place after
    // scaling. MoveTo must have opened a contour first, since back() needs one.
    void Add(short x, short y)
    {
        Contour& c = m_pContours->back();
        if (c.size() >= 2 && c[c.size() - 2] == x && c[c.size() - 1] == y)
            return;
        c.push_back(x);
        c.push_back(y);
    }

    static void AddFlattened(short* v) { s_pActive->Add(v[0], v[1]); }

    // Sends the points of the flattened curve to Add. The callers add p3 themselves afterwards; if
    // the curve already ended there, Add drops the repeat.
    void Curve(const short p0[2], const short p1[2], const short p2[2], const short p3[2])
    {
        objfnt_drawcurve(p0, p1, p2, p3, AddFlattened);
    }

    static int MoveTo(const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineFlattener*>(user);
        self->m_pContours->emplace_back();
        self->Add(self->X(to), self->Y(to));
        // FreeType passes a curve without its start point, so each callback leaves its rounded end
        // point here for the next one.
        self->m_aLast[0] = self->X(to);
        self->m_aLast[1] = self->Y(to);
        return 0;
    }

    static int LineTo(const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineFlattener*>(user);
        self->Add(self->X(to), self->Y(to));
        self->m_aLast[0] = self->X(to);
        self->m_aLast[1] = self->Y(to);
        return 0;
    }

    // A quadratic curve is the cubic with control points two thirds of the
    // way to the quadratic control point.
    static int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineFlattener*>(user);
        // The control point stays unrounded, so that p1 and p2 are rounded just once. From 0,0 by
        // way of 30,60 to 60,0 the cubic gets p1 = 20,40 and p2 = 40,40.
        double qx = control->x * self->m_dFactor, qy = control->y * self->m_dFactor;
        short p0[2] = {self->m_aLast[0], self->m_aLast[1]};
        short p3[2] = {self->X(to), self->Y(to)};
        short p1[2] = {static_cast<short>(std::lround(p0[0] + 2.0 / 3.0 * (qx - p0[0]))),
                       static_cast<short>(std::lround(p0[1] + 2.0 / 3.0 * (qy - p0[1])))};
        short p2[2] = {static_cast<short>(std::lround(p3[0] + 2.0 / 3.0 * (qx - p3[0]))),
                       static_cast<short>(std::lround(p3[1] + 2.0 / 3.0 * (qy - p3[1])))};
        self->Curve(p0, p1, p2, p3);
        self->Add(p3[0], p3[1]);
        self->m_aLast[0] = p3[0];
        self->m_aLast[1] = p3[1];
        return 0;
    }

    // A cubic needs no conversion, just scaling. Returning 0, as in the other callbacks, lets the
    // decomposition go on; another value would stop it.
    static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineFlattener*>(user);
        short p0[2] = {self->m_aLast[0], self->m_aLast[1]};
        short p1[2] = {self->X(c1), self->Y(c1)};
        short p2[2] = {self->X(c2), self->Y(c2)};
        short p3[2] = {self->X(to), self->Y(to)};
        self->Curve(p0, p1, p2, p3);
        self->Add(p3[0], p3[1]);
        self->m_aLast[0] = p3[0];
        self->m_aLast[1] = p3[1];
        return 0;
    }

    static OutlineFlattener* s_pActive;
    double m_dFactor;
    std::vector<Contour>* m_pContours = nullptr;
    short m_aLast[2] = {0, 0};
};

OutlineFlattener* OutlineFlattener::s_pActive = nullptr;

// The outline program: one loop per contour.
std::vector<short> OutlineProgram(const std::vector<Contour>& contours)
{
    std::vector<short> prog;
    for (const Contour& c : contours) {
        int n = static_cast<int>(c.size() / 2);
        // A contour outside these limits is left out whole and the others are still written.
        if (n < 2 || n > k_iMaxCount)
            continue;
        // The opcode for a later contour ends the loop before it and begins the next. Two
        // triangles make 8 shorts each plus the closing opcode, 17 in all.
        prog.push_back(prog.empty() ? PO_BGNLOOP : PO_ENDBGNLOOP);
        prog.push_back(static_cast<short>(n));
        prog.insert(prog.end(), c.begin(), c.end());
    }
    // Without a usable contour the program stays empty, which tells main to add no data.
    if (!prog.empty())
        prog.push_back(PO_RETENDLOOP);
    return prog;
}

// Tessellates closed contours (non-zero winding) into triangles.
class Tessellator {
public:
    // Feeds the contours to GLU, whose callbacks collect triangle corners in m_Triangles, then
    // writes these as mesh opcodes. The result is empty when there is no tessellator or no
    // triangle.
    std::vector<short> MeshProgram(const std::vector<Contour>& contours)
    {
        // One object serves all glyphs, so the last glyph's corners must go first.
        m_Triangles.clear();
        m_Extra.clear();
        GLUtesselator* tess = gluNewTess();
        if (tess == nullptr)
            return {};
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
        // The _DATA forms of the callbacks pass on the pointer given to gluTessBeginPolygon, which
        // is how the static functions reach this object.
        gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void (*)()>(Begin));
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void (*)()>(Vertex));
        gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void (*)()>(End));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void (*)()>(Combine));
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<void (*)()>(EdgeFlag));
        // GLU keeps the vertex pointers until gluTessEndPolygon, so the coordinates are complete
        // before the first is handed over and live past the end of the polygon.
        std::vector<std::vector<GLdouble>> coords;
        for (const Contour& c : contours) {
            std::vector<GLdouble> xyz;
            for (size_t i = 0; i + 1 < c.size(); i += 2) {
                xyz.push_back(c[i]);
                xyz.push_back(c[i + 1]);
                xyz.push_back(0.0);
            }
            coords.push_back(std::move(xyz));
        }
        // The outlines lie in the z = 0 plane; naming the normal spares GLU from deriving it and
        // fixes the orientation of the triangles.
        gluTessNormal(tess, 0.0, 0.0, 1.0);
        gluTessBeginPolygon(tess, this);
        for (std::vector<GLdouble>& xyz : coords) {
            // Nine values are three points; fewer enclose no area.
            if (xyz.size() < 9)
                continue;
            gluTessBeginContour(tess);
            // The same address serves as the position and as the data that Vertex gets back.
            for (size_t i = 0; i < xyz.size(); i += 3)
                gluTessVertex(tess, &xyz[i], &xyz[i]);
            gluTessEndContour(tess);
        }
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);

        std::vector<short> prog;
        // Three corners in a row form a triangle, each written as its own mesh with a count of 3.
        for (size_t t = 0; t + 2 < m_Triangles.size(); t += 3) {
            prog.push_back(prog.empty() ? TM_BGNTMESH : TM_ENDBGNTMESH);
            prog.push_back(3);
            for (size_t k = 0; k < 3; ++k) {
                // Corners made by Combine can lie between whole units, hence the rounding.
                prog.push_back(static_cast<short>(std::lround(m_Triangles[t + k][0])));
                prog.push_back(static_cast<short>(std::lround(m_Triangles[t + k][1])));
            }
        }
        if (!prog.empty())
            prog.push_back(TM_RETENDTMESH);
        return prog;
    }

private:
    static void Begin(GLenum, void*) {}
    static void End(void*) {}
    // With an edge-flag callback the tessellator hands out plain triangles.
    static void EdgeFlag(GLboolean, void*) {}
    // Copies x and y, so the triangles hold no pointers into GLU's input.
    static void Vertex(void* vertex, void* user)
    {
        auto* self = static_cast<Tessellator*>(user);
        const GLdouble* v = static_cast<const GLdouble*>(vertex);
        self->m_Triangles.push_back({v[0], v[1]});
    }
    // GLU calls this where contours cross or points coincide and needs a new vertex that lasts
    // until the polygon ends. Each one has its own allocation, so its address holds while m_Extra
    // grows.
    static void Combine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* user)
    {
        auto* self = static_cast<Tessellator*>(user);
        self->m_Extra.push_back(std::make_unique<GLdouble[]>(3));
        GLdouble* v = self->m_Extra.back().get();
        v[0] = coords[0];
        v[1] = coords[1];
        v[2] = 0.0;
        *out = v;
    }

    std::vector<std::vector<GLdouble>> m_Triangles;
    std::vector<std::unique_ptr<GLdouble[]>> m_Extra;
};

// Status 2 marks a wrong command line; failures to read or write files give 1.
int Usage()
{
    fprintf(stderr, "usage: fontmake [-s scale] [-r first-last] face-file output-base\n");
    return 2;
}

}  // namespace

// Each code's glyph is loaded in face units, flattened once, and the same contours go to both
// fonts, so outline and mesh agree in shape and metrics.
int main(int argc, char** argv)
{
    vek::ConfineProgram();
    int scale = k_iDefaultScale;
    int first = 32, last = 255;
    int opt;
    while ((opt = getopt(argc, argv, "s:r:")) != -1) {
        // A scale that is no number becomes 0 in atoi and is refused by the range check below.
        if (opt == 's')
            scale = atoi(optarg);
        else if (opt == 'r' && sscanf(optarg, "%d-%d", &first, &last) == 2)
            continue;
        else
            return Usage();
    }
    if (argc - optind != 2 || scale < 1 || scale > 4000 || first < 0 || last > 255 || first > last)
        return Usage();
    const char* facePath = argv[optind];
    const vek::DiskPath base = vek::CommandLinePath(argv[optind + 1]);

    FT_Library library;
    FT_Face face;
    // Index 0 takes the first face of a file that holds several.
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, facePath, 0, &face) != 0) {
        fprintf(stderr, "fontmake: can't read face %s\n", facePath);
        return 1;
    }
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        fprintf(stderr, "fontmake: %s is not a scalable face\n", facePath);
        return 1;
    }
    // The cast matters: in whole numbers 1000 / 2048 would be 0.
    double factor = static_cast<double>(scale) / face->units_per_EM;

    objfnt* outline = newobjfnt(PO_TYPE, first, last, scale);
    objfnt* mesh = newobjfnt(TM_TYPE, first, last, scale);
    OutlineFlattener flattener(factor);
    Tessellator tessellator;
    for (int code = first; code <= last; ++code) {
        // Glyph 0 is the face's missing-glyph shape; such codes get neither metrics nor data in
        // the made fonts.
        FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
        // FT_LOAD_NO_SCALE leaves the outline and advance in face units, which the factor expects.
        if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
            continue;
        int advance = static_cast<int>(std::lround(face->glyph->advance.x * factor));
        // Metrics are added before the outline is looked at, so a space, which has no contours,
        // keeps its width.
        addcharmetrics(outline, code, advance, 0);
        addcharmetrics(mesh, code, advance, 0);
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours == 0)
            continue;
        std::vector<Contour> contours;
        if (!flattener.Flatten(&face->glyph->outline, contours))
            continue;
        std::vector<short> loops = OutlineProgram(contours);
        if (!loops.empty())
            addchardata(outline, code, loops.data(), static_cast<int>(loops.size()));
        std::vector<short> triangles = tessellator.MeshProgram(contours);
        if (!triangles.empty())
            addchardata(mesh, code, triangles.data(), static_cast<int>(triangles.size()));
    }
    int result = 0;
    // The mesh file is tried only once the outline file has been written.
    if (writeobjfnt(base.WithEnding(".of"), outline) != 0 || writeobjfnt(base.WithEnding(".mf"), mesh) != 0) {
        fprintf(stderr, "fontmake: can't write %s.of and %s.mf\n", base.c_str(), base.c_str());
        result = 1;
    }
    freeobjfnt(outline);
    freeobjfnt(mesh);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return result;
}
