/*
 * Keeps one pointer for each upper layer and hands out the installed object or one that does
 * nothing, so callers need no null test. The pointers have no lock, which is why they are set
 * before other threads start.
 */
#include "engine/core/CoreLinks.h"

namespace {

class NoMovies final : public CoreMovieLink {
public:
    void StartMovies() override {}
    void RewindAllMovies() override {}
    double MovieAudioRate(int) override { return 0; }
};

class NoShell final : public CoreShellLink {
public:
    void RunShell() override {}
    bool LoadLoopingFlavor() override { return false; }
    void DisableLoopingFlavor() override {}
};

NoMovies g_NoMovies;
NoShell g_NoShell;
CoreMovieLink* g_pMovieLink = nullptr;
CoreShellLink* g_pShellLink = nullptr;

}  // namespace

// The address is kept, not a copy: the object must outlive its last use through TheMovieLink.
void SetCoreMovieLink(CoreMovieLink* pLink) { g_pMovieLink = pLink; }
void SetCoreShellLink(CoreShellLink* pLink) { g_pShellLink = pLink; }

CoreMovieLink& TheMovieLink() { return g_pMovieLink != nullptr ? *g_pMovieLink : g_NoMovies; }
CoreShellLink& TheShellLink() { return g_pShellLink != nullptr ? *g_pShellLink : g_NoShell; }
