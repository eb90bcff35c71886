/*
 * Keeps one process-wide table from effect type to creator function and rehearsal function,
 * guarded by a mutex. Register and Unregister change it; Create and Rehearse copy the function
 * pointers they need under the lock and call them after releasing it.
 */
#include "engine/render/DVEFactory.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct Registry {
    std::mutex lock;
    std::map<int, DVECreator> creators;
    std::map<int, DVERehearsal> rehearsals;
};

Registry& Creators()
{
    // A local static is built on first use, so effects that register during static initialisation
    // find a working registry whatever order their files are initialised in.
    static Registry s_Registry;
    return s_Registry;
}

}  // namespace

bool DVEFactory::IsDVEType(int type)
{
    // The codes have gaps: 7, for example, is refused. A new type must be added here as well as to
    // the enum, or Register returns -1 for it.
    switch (type) {
    case DVE_FADE_IN:
    case DVE_DISSOLVE:
    case DVE_WIPE_DOWN:
    case DVE_WIPE_UP:
    case DVE_CRAWL:
    case DVE_MOVE:
    case DVE_ANIMATE:
    case DVE_BAND_MAP:
    case DVE_AUDIO:
    case DVE_SCALE:
    case DVE_AUTOMATED_AUDIO: return true;
    default: return false;
    }
}

int DVEFactory::Register(int type, DVECreator creator, DVERehearsal rehearsal)
{
    if (!IsDVEType(type) || creator == nullptr)
        return -1;
    Registry& reg = Creators();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.creators[type] = creator;
    // Stored even when null, so replacing a creator without giving a rehearsal also drops the
    // earlier one.
    reg.rehearsals[type] = rehearsal;
    return 0;
}

void DVEFactory::Unregister(int type)
{
    Registry& reg = Creators();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.creators.erase(type);
    reg.rehearsals.erase(type);
}

std::unique_ptr<DVEObject> DVEFactory::Create(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef,
                                              int LayerBegin, int LayerEnd)
{
    DVECreator creator = nullptr;
    {
        Registry& reg = Creators();
        std::lock_guard<std::mutex> guard(reg.lock);
        auto it = reg.creators.find(DVEDef.DVEType);
        if (it != reg.creators.end())
            creator = it->second;
    }
    // The lock is already released here, so a creator may itself use the registry; std::mutex
    // cannot be locked twice by one thread.
    if (creator == nullptr)
        return nullptr;
    return creator(ParentList, Layer, DVEDef, LayerBegin, LayerEnd);
}

void DVEFactory::Rehearse(EventList& List, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context)
{
    // Run outside the lock: a rehearsal draws, which may take a while.
    std::vector<DVERehearsal> rehearsals;
    {
        Registry& reg = Creators();
        std::lock_guard<std::mutex> guard(reg.lock);
        // A function registered for both types 5 and 6 is found in the list the second time and
        // not added again.
        for (const auto& [type, rehearsal] : reg.rehearsals)
            if (rehearsal != nullptr && std::find(rehearsals.begin(), rehearsals.end(), rehearsal) == rehearsals.end())
                rehearsals.push_back(rehearsal);
    }
    for (DVERehearsal rehearsal : rehearsals)
        rehearsal(List, ExDisplay, Drawable, Context);
}
