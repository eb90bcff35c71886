// Whether a page in the display list is whole: every element of every
// active layer was loaded when the layer was drawn.
#pragma once

#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"

#include <string>

namespace benchcheck {

// Adds a part to a list of what is missing, separated by "; ".
inline void AddMissing(std::string& missing, const std::string& part)
{
    missing += (missing.empty() ? "" : "; ") + part;
}

// The active layers that left elements out, as "name: n element(s) not
// loaded"; empty when the page is whole.
inline std::string MissingElements(const EventList& list)
{
    std::string missing;
    for (const LayerObject* layer : list.m_LayerArray) {
        if (layer == nullptr)
            break;
        if (layer->m_MissingElements != 0)
            AddMissing(missing, std::string(layer->m_szLayerName) + ": " + std::to_string(layer->m_MissingElements) +
                                    " element(s) not loaded");
    }
    return missing;
}

}  // namespace benchcheck
