// The display list the renderer's tests build and play: the engine's buffer
// pools, a list of W x H pixels as _MainEventList, and the test fonts' root
// with its block font; and the layers they place.
#pragma once

#include "engine/base/MyMalloc.h"
#include "engine/render/EventList.h"
#include "engine/render/MovieSlots.h"
#include "foundation/fonts/tests/TestFonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

// A layer of one colour at (x, y), put without alpha test.
inline tagLayerDefinition LayerDef(const char* name, int begin, int end, int x, int y, int w, int h, float r, float g,
                                   float b, float a = 1.0f)
{
    tagLayerDefinition def;
    snprintf(def.LayerName, sizeof def.LayerName, "%s", name);
    def.Start = begin;
    def.End = end;
    def.LayerDrawX = x;
    def.LayerDrawY = y;
    def.Width = w;
    def.Height = h;
    def.Red = r;
    def.Green = g;
    def.Blue = b;
    def.Alpha = a;
    def.DrawAlpha = -1.0f;
    return def;
}

template <int W, int H>
class TestList : public ::testing::Test {
protected:
    void SetUp() override
    {
        testfonts::Root();
        m_sBlocks = testfonts::MadeBlocks();
        CreateBufferPools();
        m_pList = std::make_unique<EventList>();
        m_pList->Init(W, H, 1, 3, 1);
        _MainEventList = m_pList.get();
    }
    void TearDown() override
    {
        _MainEventList = nullptr;
        m_pList.reset();
        DestroyBufferPools();
        SetMovieSlots(nullptr);
    }
    EventList& List() { return *m_pList; }

    std::unique_ptr<EventList> m_pList;
    std::string m_sBlocks;
};
