// Drawing into the display list's off-screen frame for the renderer's tests.
#pragma once

#include "engine/render/EventList.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace testframe {

// Makes a fresh frame of list current, clears it to the colour, runs draw
// and returns the pixels the frame's release hands over: RGBA, rows bottom
// first, list.m_Width x list.m_Height.
inline std::vector<unsigned char> DrawIntoFrame(EventList& list, const std::function<void()>& draw, float red = 0,
                                                float green = 0, float blue = 0, float alpha = 0)
{
    EXPECT_EQ(True, list.MakeFrame());
    list.SetDrawingFrame();
    glClearColor(red, green, blue, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    draw();
    DMbuffer buffer = list.m_DrawBuffer;
    dmBufferAttach(buffer);
    list.KillFrame();
    const unsigned char* data = static_cast<const unsigned char*>(dmBufferMapData(buffer));
    std::vector<unsigned char> pixels(data, data + static_cast<size_t>(list.m_Width) * list.m_Height * 4);
    dmBufferFree(buffer);
    return pixels;
}

}  // namespace testframe
