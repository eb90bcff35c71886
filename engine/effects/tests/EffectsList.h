// The display list the effect tests play: the renderer's test list with
// every effect registered, and one layer with its effect built as the shell
// builds it.
#pragma once

#include "engine/effects/RegisterDVEs.h"
#include "engine/render/LayerObject.h"
#include "engine/render/tests/TestList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

template <int W, int H>
class EffectsList : public TestList<W, H> {
protected:
    using TestList<W, H>::List;

    void SetUp() override
    {
        TestList<W, H>::SetUp();
        RegisterDVEs();
    }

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
};

// An effect of type from field in of its layer for length fields.
inline tagDVEDefinition Effect(int type, int in, int length)
{
    tagDVEDefinition def;
    def.DVEType = type;
    def.InLayerBegin = in;
    def.InLayerEnd = length;
    def.RightOrigin = 720;
    return def;
}
