// Setting the audio hardware for a movie's sound, on the machine's audio
// layer (44,100 Hz on every device): the output is set only for a movie of
// another rate and only while nobody else uses it.
#include "engine/core/EngineAudio.h"
#include "engine/movie/MovieCoreLink.h"
#include "engine/movie/MovieTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void Handler(long, const char*, ...) {}

TEST(MovieAudioRate, TheOutputIsSetForAMovieOfAnotherRateWhileItIsFree)
{
    LinkMoviesToCore();
    EXPECT_EQ(44100, _GetAudioHardwareInputRate());
    const struct {
        double dMovieRate;
        bool bMonitor;  // the hardware's monitor on: the output is in use
        const char* pszPrinted;
    } cases[] = {
        {22050, false, "Hardware rate =44100\n"},
        {44100, false, ""},
        {22050, true, ""},
    };
    for (const auto& c : cases) {
        _MovieStruct[0].audio.frameRate = c.dMovieRate;
        c.bMonitor ? _AudioPassThruOn() : _AudioPassThruOff();
        ALseterrorhandler(Handler);
        ::testing::internal::CaptureStdout();
        _SetAudioFrameRate();
        EXPECT_EQ(c.pszPrinted, ::testing::internal::GetCapturedStdout()) << c.dMovieRate << " " << c.bMonitor;
        // The caller's error handler is back.
        EXPECT_EQ(&Handler, ALseterrorhandler(nullptr));
    }
    _AudioPassThruOff();
}

}  // namespace
