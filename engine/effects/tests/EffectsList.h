// The display list the effect tests play: the engine's buffer pools, every
// effect registered, a list of W x H pixels as _MainEventList, the test
// fonts' root, and one layer with its effect built as the shell builds it.
#pragma once

#include "engine/base/MyMalloc.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/render/MovieSlots.h"
#include "foundation/fonts/tests/TestFonts.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

template <int W, int H>
class EffectsList : public ::testing::Test {
protected:
    void SetUp() override
    {
        testfonts::Root();
        m_sBlocks = testfonts::MadeBlocks();
        CreateBufferPools();
        RegisterDVEs();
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

    // One layer with its effect (and whatever more adds), drawn and made
    // active for a run of fields fields.
    DVEObject* Build(tagLayerDefinition layer, tagDVEDefinition effect, int fields,
                     const std::function<void()>& more = nullptr)
    {
        EXPECT_EQ(True, List().MakeFrame());
        List().SetDrawingFrame();
        List().BeginLayer(layer);
        if (more)
            more();
        List().AddDVE(effect);
        List().EndLayer();
        List().DrawNow(0);
        List().AddLayer();
        List().KillFrame();
        List().UnLockList(fields);
        return List().m_LayerArray[0]->m_DVEList[0].get();
    }

    std::unique_ptr<EventList> m_pList;
    std::string m_sBlocks;
};
