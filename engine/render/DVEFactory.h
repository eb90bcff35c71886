// The registry through which a layer creates its effects: one creator per
// effect type, and the rehearsal of the type's drawing, if it has one. The
// effects register themselves at start-up; a layer asked for a type with no
// creator refuses the effect as an invalid type.
#pragma once

#include "engine/render/DVEObject.h"

#include <memory>

// The effect types a product's DVE lines name.
enum DVETypeCode {
    DVE_FADE_IN = 1,
    DVE_DISSOLVE = 4,
    DVE_WIPE_DOWN = 5,
    DVE_WIPE_UP = 6,
    DVE_CRAWL = 9,  // drawn live: its layer is not read back
    DVE_MOVE = 10,
    DVE_ANIMATE = 11,
    DVE_BAND_MAP = 12,
    DVE_AUDIO = 13,
    DVE_SCALE = 14,
    DVE_AUTOMATED_AUDIO = 15,
};

using DVECreator = std::unique_ptr<DVEObject> (*)(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef,
                                                  int LayerBegin, int LayerEnd);

// The creator of an effect class T with the effects' five-argument constructor.
template <class T>
std::unique_ptr<DVEObject> CreateDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef,
                                     int LayerBegin, int LayerEnd)
{
    return std::make_unique<T>(ParentList, Layer, DVEDef, LayerBegin, LayerEnd);
}

// Draws a few pixels in each GL state the effect draws in during a run,
// into the current drawable (one of the rehearsal's own, in the frame loop's
// context, the list's view set), and leaves the GL state and the binding as
// they were. The software GL renderer makes its code for a state the first
// time a context draws in it, which takes longer than a field.
using DVERehearsal = void (*)(EventList& List, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context);

class DVEFactory {
public:
    // True for the type codes above.
    static bool IsDVEType(int type);
    // Installs (or replaces) the creator of a type and its rehearsal (none
    // for an effect that draws in no state of its own): 0, or -1 for a code
    // that names no effect or a null creator.
    static int Register(int type, DVECreator creator, DVERehearsal rehearsal = nullptr);
    static void Unregister(int type);
    // The effect of the definition's type, or none when no creator is registered.
    static std::unique_ptr<DVEObject> Create(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef,
                                             int LayerBegin, int LayerEnd);
    // Runs each registered rehearsal once (one shared by several types once).
    static void Rehearse(EventList& List, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context);
};
