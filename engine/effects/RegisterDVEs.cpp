/*
 * Ties each effect code to a function that creates its class, and gives the fade, dissolve and
 * scale a rehearsal drawing as well.
 */
#include "engine/effects/RegisterDVEs.h"

#include "engine/effects/AnimateDVE.h"
#include "engine/effects/AudioDVE.h"
#include "engine/effects/BandMap.h"
#include "engine/effects/BlendDVE.h"
#include "engine/effects/WipeDVE.h"
#include "engine/render/DVEFactory.h"

void RegisterDVEs()
{
    DVEFactory::Register(DVE_FADE_IN, CreateDVE<FadeDVEIn>, FadeDVEIn::Rehearse);
    // DissolveDVE declares no Rehearse; the fade's blends with the constant colour both ways,
    // which covers the dissolve too.
    DVEFactory::Register(DVE_DISSOLVE, CreateDVE<DissolveDVE>, FadeDVEIn::Rehearse);
    DVEFactory::Register(DVE_WIPE_DOWN, CreateDVE<WipeDownDVE>);
    DVEFactory::Register(DVE_WIPE_UP, CreateDVE<WipeUpDVE>);
    DVEFactory::Register(DVE_CRAWL, CreateDVE<CrawlDVE>);
    DVEFactory::Register(DVE_MOVE, CreateDVE<MoveDVE>);
    DVEFactory::Register(DVE_ANIMATE, CreateDVE<AnimateDVE>);
    DVEFactory::Register(DVE_BAND_MAP, CreateDVE<BandMap>);
    DVEFactory::Register(DVE_AUDIO, CreateDVE<AudioDVE>);
    // The fade's few blended pixels include no shadow, edge or label, so the bar brings its own
    // rehearsal.
    DVEFactory::Register(DVE_SCALE, CreateDVE<ScaleDVE>, ScaleDVE::Rehearse);
    DVEFactory::Register(DVE_AUTOMATED_AUDIO, CreateDVE<AutomatedAudioDVE>);
}
