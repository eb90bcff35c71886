/*
 * Forwards the real-time core's movie requests to the slot table's functions through one static
 * link object.
 */
#include "engine/movie/MovieCoreLink.h"

#include "engine/core/CoreLinks.h"
#include "engine/movie/MovieTable.h"

namespace {

class MovieSlotsLink final : public CoreMovieLink {
public:
    void StartMovies() override
    {
        InstallMovieSlots();
        CreateMovieReadThreads(0);
    }
    // Zeroes the frame counts of every slot first, then calls UnlockNextMovie.
    void RewindAllMovies() override { MVRewindAllMovies(); }
    double MovieAudioRate(int iSlot) override { return _MovieStruct[iSlot].audio.frameRate; }
};

MovieSlotsLink g_MovieSlotsLink;

}  // namespace

void LinkMoviesToCore() { SetCoreMovieLink(&g_MovieSlotsLink); }
