// The frame loop's side of a benchmarked field: its own pbuffer and context
// for a display list, and one frame in a media buffer of a pool of its own.
// Field() does what the frame loop does each field: the frame bound to the
// pbuffer, the list's ExecuteListItem, the frame handed back.
#pragma once

#include "engine/render/EventList.h"

#include <cstring>

struct BenchFrameLoop {
    Display* display = XOpenDisplay(nullptr);
    DMparams* format = nullptr;
    DMbufferpool pool = nullptr;
    GLXPbufferSGIX pbuffer = 0;
    GLXContext context = nullptr;
    DMbuffer frame = nullptr;

    // A frame of the list's size, all bytes 90.
    explicit BenchFrameLoop(EventList& list)
    {
        const int w = list.m_Width, h = list.m_Height;
        DMparams* p = nullptr;
        dmParamsCreate(&p);
        dmParamsCreate(&format);
        dmSetImageDefaults(format, w, h, DM_IMAGE_PACKING_RGBA);
        dmBufferSetPoolDefaults(p, 1, 0, DM_FALSE, DM_TRUE);
        dmBufferGetGLPoolParams(format, p);
        dmBufferCreatePool(p, &pool);
        dmParamsDestroy(p);
        dmBufferAllocate(pool, &frame);
        memset(dmBufferMapData(frame), 90, static_cast<size_t>(w) * h * 4);
        pbuffer = glXCreateGLXPbufferSGIX(display, list.m_GLXFBConfig, w, h, PixelBufferAttributeList);
        context = glXCreateContextWithConfigSGIX(display, list.m_GLXFBConfig, GLX_RGBA_TYPE_SGIX, nullptr, True);
        glXAssociateDMPbufferSGIX(display, pbuffer, format, frame);
    }
    ~BenchFrameLoop()
    {
        glXMakeCurrent(display, 0, nullptr);
        glXDestroyContext(display, context);
        glXDestroyGLXPbufferSGIX(display, pbuffer);
        dmBufferFree(frame);
        dmBufferDestroyPool(pool);
        dmParamsDestroy(format);
        XCloseDisplay(display);
    }
    BenchFrameLoop(const BenchFrameLoop&) = delete;
    BenchFrameLoop& operator=(const BenchFrameLoop&) = delete;

    void Field(EventList& list)
    {
        glXAssociateDMPbufferSGIX(display, pbuffer, format, frame);
        glXMakeCurrent(display, pbuffer, context);
        list.ExecuteListItem(display, pbuffer, context, frame);
        glXMakeCurrent(display, 0, nullptr);
    }
};
