/*
 * Prints settings by walking fixed tables that pair each constant with its own name. The two GLX
 * printers share one template and pass it a small query that hides the difference between the
 * configuration and pbuffer calls; both use the global _Display, which must be open by then. The
 * video printer has its own loop, because a control's value is a union whose valid member depends
 * on the control.
 */
#include "engine/core/VideoDiag.h"

#include "engine/base/EngineTrace.h"
#include "engine/core/VideoPaths.h"

#include <cstddef>

namespace {

// One table row: the number handed to the query and the text printed for it.
struct NamedAttribute {
    int iAttribute;
    const char* pszName;
};

// The # operator takes the argument as written, before macro expansion, so the printed name stays
// the GLX symbol even where the symbol is itself a macro for a number. Wrapping this in another
// macro would lose that.
#define VEK_ATTRIBUTE(name)                                                                                            \
    {                                                                                                                  \
        name, #name                                                                                                    \
    }

const NamedAttribute k_aFBConfigAttributes[] = {
    VEK_ATTRIBUTE(GLX_BUFFER_SIZE),
    VEK_ATTRIBUTE(GLX_LEVEL),
    VEK_ATTRIBUTE(GLX_DOUBLEBUFFER),
    VEK_ATTRIBUTE(GLX_AUX_BUFFERS),
    VEK_ATTRIBUTE(GLX_RED_SIZE),
    VEK_ATTRIBUTE(GLX_GREEN_SIZE),
    VEK_ATTRIBUTE(GLX_BLUE_SIZE),
    VEK_ATTRIBUTE(GLX_ALPHA_SIZE),
    VEK_ATTRIBUTE(GLX_DEPTH_SIZE),
    VEK_ATTRIBUTE(GLX_STENCIL_SIZE),
    VEK_ATTRIBUTE(GLX_DRAWABLE_TYPE_SGIX),
    VEK_ATTRIBUTE(GLX_RENDER_TYPE_SGIX),
    VEK_ATTRIBUTE(GLX_X_RENDERABLE_SGIX),
    VEK_ATTRIBUTE(GLX_MAX_PBUFFER_WIDTH_SGIX),
    VEK_ATTRIBUTE(GLX_MAX_PBUFFER_HEIGHT_SGIX),
    VEK_ATTRIBUTE(GLX_USE_GL),
    VEK_ATTRIBUTE(GLX_RGBA),
    VEK_ATTRIBUTE(GLX_STEREO),
    VEK_ATTRIBUTE(GLX_ACCUM_RED_SIZE),
    VEK_ATTRIBUTE(GLX_ACCUM_GREEN_SIZE),
    VEK_ATTRIBUTE(GLX_ACCUM_BLUE_SIZE),
    VEK_ATTRIBUTE(GLX_ACCUM_ALPHA_SIZE),
    VEK_ATTRIBUTE(GLX_SAMPLES_SGIS),
    VEK_ATTRIBUTE(GLX_SAMPLE_BUFFERS_SGIS),
    VEK_ATTRIBUTE(GLX_VISUAL_CAVEAT_EXT),
    VEK_ATTRIBUTE(GLX_X_VISUAL_TYPE_EXT),
    VEK_ATTRIBUTE(GLX_TRANSPARENT_TYPE_EXT),
    VEK_ATTRIBUTE(GLX_TRANSPARENT_INDEX_VALUE_EXT),
    VEK_ATTRIBUTE(GLX_TRANSPARENT_RED_VALUE_EXT),
    VEK_ATTRIBUTE(GLX_TRANSPARENT_GREEN_VALUE_EXT),
    VEK_ATTRIBUTE(GLX_TRANSPARENT_BLUE_VALUE_EXT),
    VEK_ATTRIBUTE(GLX_TRANSPARENT_ALPHA_VALUE_EXT),
};

// These go to the pbuffer query, not the configuration query, so they need a table of their own.
const NamedAttribute k_aPbufferAttributes[] = {
    VEK_ATTRIBUTE(GLX_WIDTH_SGIX),
    VEK_ATTRIBUTE(GLX_HEIGHT_SGIX),
    VEK_ATTRIBUTE(GLX_PRESERVED_CONTENTS_SGIX),
    VEK_ATTRIBUTE(GLX_DIGITAL_MEDIA_PBUFFER_SGIX),
    VEK_ATTRIBUTE(GLX_FBCONFIG_ID_SGIX),
};

// How a control's value reads: one number, a position or size, a fraction.
enum class ControlKind { Int, XY, Fraction };

// The kind must match the union member that the library fills for this control, since
// PrintVLVariables picks the member by it alone.
struct NamedControl {
    VLControlType iType;
    const char* pszName;
    ControlKind eKind;
};

// The kind is given without its scope, as in VEK_CONTROL(VL_SIZE, XY), and the macro adds
// ControlKind.
#define VEK_CONTROL(name, kind)                                                                                        \
    {                                                                                                                  \
        name, #name, ControlKind::kind                                                                                 \
    }

// To print another control, add a row here with the kind that fits its value; the loop needs no
// change.
const NamedControl k_aControls[] = {
    VEK_CONTROL(VL_DEFAULT_SOURCE, Int), VEK_CONTROL(VL_TIMING, Int),    VEK_CONTROL(VL_ORIGIN, XY),
    VEK_CONTROL(VL_OFFSET, XY),          VEK_CONTROL(VL_SIZE, XY),       VEK_CONTROL(VL_RATE, Fraction),
    VEK_CONTROL(VL_CAP_TYPE, Int),       VEK_CONTROL(VL_PACKING, Int),   VEK_CONTROL(VL_WINDOW, Int),
    VEK_CONTROL(VL_BRIGHTNESS, Int),     VEK_CONTROL(VL_CONTRAST, Int),  VEK_CONTROL(VL_HUE, Int),
    VEK_CONTROL(VL_FREEZE, Int),         VEK_CONTROL(VL_MUXSWITCH, Int), VEK_CONTROL(VL_FORMAT, Int),
    VEK_CONTROL(VL_SYNC, Int),           VEK_CONTROL(VL_ZOOM, Fraction), VEK_CONTROL(VL_SATURATION, Int),
    VEK_CONTROL(VL_SYNC_SOURCE, Int),    VEK_CONTROL(VL_LAYOUT, Int),
};

#undef VEK_ATTRIBUTE
#undef VEK_CONTROL

// Each attribute with the value the query finds, or as not found.
template <size_t N, typename Query>
void _PrintAttributes(const char* pszPrinter, const NamedAttribute (&attributes)[N], Query query)
{
    // The array is taken by reference, so N follows the table's length and a new row needs no
    // count to be updated.
    for (const NamedAttribute& a : attributes) {
        long long value = 0;
        // The value is printed just when the query reports success, so the 0 it starts from is
        // never shown as a reading.
        if (query(a.iAttribute, value))
            engine::Trace("PE|%s|%s = %lld.$\n", pszPrinter, a.pszName, value);
        else
            engine::Trace("PE|%s|%s= Not Found.$\n", pszPrinter, a.pszName);
    }
}

}  // namespace

void printFBConfig(GLXFBConfigSGIX config)
{
    _PrintAttributes("printFBConfig", k_aFBConfigAttributes, [config](int attribute, long long& value) {
        int v = 0;
        // A return of 0 means the attribute was read; other codes end up as "Not Found".
        const bool found = glXGetFBConfigAttribSGIX(_Display, config, attribute, &v) == 0;
        value = v;
        return found;
    });
}

void printPIXConfig(GLXPbufferSGIX pbuffer)
{
    _PrintAttributes("printPIXConfig", k_aPbufferAttributes, [pbuffer](int attribute, long long& value) {
        // The pbuffer query writes an unsigned int. The shared long long holds its full range, so
        // large values do not turn negative in the output.
        unsigned v = 0;
        const bool found = glXQueryGLXPbufferSGIX(_Display, pbuffer, attribute, &v) == 0;
        value = v;
        return found;
    });
}

void PrintVLVariables(VLServer server, VLPath path, VLNode node, const char* caption)
{
    for (const NamedControl& c : k_aControls) {
        VLControlValue v{};
        // A control this node does not offer or let be read is skipped without a line, so a short
        // listing is normal.
        if (vlGetControl(server, path, node, c.iType, &v) < 0)
            continue;
        // The line is put together from two trace calls: this one writes the caption and name
        // without a newline, and the switch adds the value and ends the line.
        engine::Trace("PE|PrintVLVariables|%s|%s", caption, c.pszName);
        switch (c.eKind) {
        case ControlKind::Int: engine::Trace(" = %d\n", v.intVal); break;
        case ControlKind::XY: engine::Trace(" = %d, %d\n", v.xyVal.x, v.xyVal.y); break;
        // Numerator and denominator are printed as they are, without dividing: a rate of
        // 30000/1001 reads " = 30000, 1001".
        case ControlKind::Fraction: engine::Trace(" = %d, %d\n", v.fractVal.numerator, v.fractVal.denominator); break;
        }
    }
}
