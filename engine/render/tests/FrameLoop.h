// The engine's frame loop as the display-list tests play it: each field a
// synthetic RGBA video frame in a media buffer bound to the loop's own
// pbuffer, the display list's ExecuteListItem over it, and the composed frame
// handed back when the binding is released. A loop may be played from any
// one thread at a time.
#pragma once

#include "engine/render/EventList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace testloop {

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

inline std::ostream& operator<<(std::ostream& out, const Rgba& p)
{
    return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// The synthetic video: every pixel its own from its position and the field.
inline Rgba Video(int field, int x, int y) { return {x & 0xff, y & 0xff, (field * 7 + 3) & 0xff, 255}; }

class FrameLoop {
public:
    explicit FrameLoop(EventList& list) : m_List(list), m_iW(list.m_Width), m_iH(list.m_Height)
    {
        m_Display = XOpenDisplay(nullptr);
        DMparams* p = nullptr;
        dmParamsCreate(&p);
        dmParamsCreate(&m_Format);
        dmSetImageDefaults(m_Format, m_iW, m_iH, DM_IMAGE_PACKING_RGBA);
        dmBufferSetPoolDefaults(p, 2, 0, DM_FALSE, DM_TRUE);
        dmBufferGetGLPoolParams(m_Format, p);
        EXPECT_EQ(DM_SUCCESS, dmBufferCreatePool(p, &m_Pool));
        dmParamsDestroy(p);
        m_Pbuffer = glXCreateGLXPbufferSGIX(m_Display, list.m_GLXFBConfig, static_cast<unsigned>(m_iW),
                                            static_cast<unsigned>(m_iH), PixelBufferAttributeList);
        m_Context = glXCreateContextWithConfigSGIX(m_Display, list.m_GLXFBConfig, GLX_RGBA_TYPE_SGIX, nullptr, True);
        EXPECT_NE(0u, m_Pbuffer);
        EXPECT_NE(nullptr, m_Context);
        m_Output.resize(static_cast<size_t>(m_iW) * m_iH * 4);
    }
    ~FrameLoop()
    {
        glXDestroyContext(m_Display, m_Context);
        glXDestroyGLXPbufferSGIX(m_Display, m_Pbuffer);
        dmBufferDestroyPool(m_Pool);
        dmParamsDestroy(m_Format);
        XCloseDisplay(m_Display);
    }
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    // Plays one field over the next video frame; the composed frame is then
    // Output(). Returns what ExecuteListItem returned.
    int Field()
    {
        DMbuffer frame = nullptr;
        EXPECT_EQ(DM_SUCCESS, dmBufferAllocate(m_Pool, &frame));
        auto* pixels = static_cast<unsigned char*>(dmBufferMapData(frame));
        for (int y = 0; y < m_iH; ++y)
            for (int x = 0; x < m_iW; ++x) {
                Rgba v = Video(m_iVideoField, x, y);
                unsigned char* p = pixels + (static_cast<size_t>(y) * m_iW + x) * 4;
                p[0] = static_cast<unsigned char>(v.r);
                p[1] = static_cast<unsigned char>(v.g);
                p[2] = static_cast<unsigned char>(v.b);
                p[3] = static_cast<unsigned char>(v.a);
            }
        EXPECT_EQ(True, glXAssociateDMPbufferSGIX(m_Display, m_Pbuffer, m_Format, frame));
        EXPECT_EQ(True, glXMakeCurrent(m_Display, m_Pbuffer, m_Context));
        int result = m_List.ExecuteListItem(m_Display, m_Pbuffer, m_Context, frame);
        glXMakeCurrent(m_Display, 0, nullptr);  // finishes and hands the pixels to the frame
        std::memcpy(m_Output.data(), pixels, m_Output.size());
        dmBufferFree(frame);
        ++m_iVideoField;
        return result;
    }

    // A pixel of the last composed frame (origin lower left).
    Rgba At(int x, int y) const
    {
        const unsigned char* p = &m_Output[(static_cast<size_t>(y) * m_iW + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // The video pixel under (x, y) in the last frame played.
    Rgba VideoAt(int x, int y) const { return Video(m_iVideoField - 1, x, y); }
    bool ShowsVideo(int x, int y) const { return At(x, y) == VideoAt(x, y); }

    const std::vector<unsigned char>& Output() const { return m_Output; }

    // The list's rehearsal of its puts in the loop's context, as the engine's
    // frame loop makes it before its video starts.
    void Rehearse() { m_List.RehearsePuts(m_Display, m_Context); }
    // Binds the loop's context to its own pbuffer, or ends the binding.
    void Bind() { EXPECT_EQ(True, glXMakeCurrent(m_Display, m_Pbuffer, m_Context)); }
    void Unbind() { glXMakeCurrent(m_Display, 0, nullptr); }
    bool Bound() const { return glXGetCurrentContext() == m_Context && glXGetCurrentDrawable() == m_Pbuffer; }
    // The rehearsal made unbound, then bound to the loop's drawable: unbound
    // it stays unbound, bound it is bound to it again (checked); unbound
    // after.
    void RehearseUnboundAndBound()
    {
        Rehearse();
        EXPECT_EQ(nullptr, glXGetCurrentContext());
        Bind();
        Rehearse();
        EXPECT_TRUE(Bound());
        Unbind();
    }

private:
    EventList& m_List;
    int m_iW, m_iH;
    int m_iVideoField = 0;
    Display* m_Display = nullptr;
    DMparams* m_Format = nullptr;
    DMbufferpool m_Pool = nullptr;
    GLXPbufferSGIX m_Pbuffer = 0;
    GLXContext m_Context = nullptr;
    std::vector<unsigned char> m_Output;
};

}  // namespace testloop
