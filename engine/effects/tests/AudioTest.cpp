// The sound effects against the audio layer's WAV sink: a looped sound on
// the fields of its range, refused and broken files leaving the effect
// silent, and the narration's file by the layer's length, its shared port
// and the live-audio flag. Files are written and read back with Python's
// wave module.
#include "engine/effects/AudioDVE.h"
#include "engine/render/DVEFactory.h"
#include "foundation/difaccess/tests/EngineRecords.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The file whose descriptor is watched, and the descriptor that another
// open took over the moment that descriptor was closed (-1: none yet).
char g_szWatchedFile[PATH_MAX] = {};
int g_iTakenOver = -1;

}  // namespace

// Every close of the process passes here. While a file is watched, the
// number of its descriptor is taken again by an open right after it is
// closed, as another thread's open may take it: a second close of the
// number would close that other file.
extern "C" int close(int fd)
{
    bool watched = false;
    if (g_szWatchedFile[0] != '\0') {
        char link[PATH_MAX];
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(proc, link, sizeof link - 1);
        watched =
            n > 0 && std::strncmp(link, g_szWatchedFile, static_cast<size_t>(n)) == 0 && g_szWatchedFile[n] == '\0';
    }
    const int result = static_cast<int>(syscall(SYS_close, fd));
    if (watched && result == 0) {
        g_szWatchedFile[0] = '\0';
        g_iTakenOver = open("/dev/null", O_RDONLY);
    }
    return result;
}

namespace {

// A WAV file of frames frames at rate: frame i holds (i mod 1000 + 1) * 30
// on the first channel and its negation on the second (one channel: the
// first); keepBytes cuts the file short.
void WriteRamp(const std::string& path, int rate, int channels, int frames, int keepBytes = -1)
{
    const std::string script =
        "import sys, wave, struct\n"
        "path, rate, ch, n, keep = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), "
        "int(sys.argv[5])\n"
        "w = wave.open(path, 'wb'); w.setnchannels(ch); w.setsampwidth(2); w.setframerate(rate)\n"
        "w.writeframes(b''.join(struct.pack('<' + 'h' * ch, *([(i % 1000 + 1) * 30, -(i % 1000 + 1) * 30][:ch])) for i "
        "in "
        "range(n)))\n"
        "w.close()\n"
        "if keep >= 0:\n"
        "    data = open(path, 'rb').read()[:keep]\n"
        "    open(path, 'wb').write(data)\n";
    ASSERT_EQ(0, imagetest::RunTool({"/usr/bin/python3", "-c", script, path, std::to_string(rate),
                                     std::to_string(channels), std::to_string(frames), std::to_string(keepBytes)}));
}

// What the sink played of a ramp of period frames: the first and last frame
// that is not silent, the first sound value, the share of neighbouring sound
// frames that follow the ramp, and how often it wrapped.
struct Played {
    long first = -1, last = -1;
    int firstValue = 0;
    double following = 0;
    long wraps = 0;
};

Played Analyse(const std::string& wav, int period)
{
    const std::string script =
        "import sys, wave, struct\n"
        "w = wave.open(sys.argv[1], 'rb'); period = int(sys.argv[2])\n"
        "assert w.getframerate() == 44100 and w.getnchannels() == 2\n"
        "n = w.getnframes(); data = struct.unpack('<%dh' % (2 * n), w.readframes(n))\n"
        "sound = [i for i in range(n) if data[2 * i] != 0]\n"
        "if not sound: print(-1, -1, 0, 0, 0); sys.exit()\n"
        "pairs = ok = wraps = 0\n"
        "for a, b in zip(sound, sound[1:]):\n"
        "    if b != a + 1: continue\n"
        "    pairs += 1\n"
        "    va, vb = data[2 * a] // 30, data[2 * b] // 30\n"
        "    ok += vb == va % period + 1 and data[2 * b + 1] == -data[2 * b]\n"
        "    wraps += vb == 1\n"
        "print(sound[0], sound[-1], data[2 * sound[0]], ok / max(pairs, 1), wraps)\n";
    // Beside the sound, in the test's own root.
    const std::string out = wav + ".analysis";
    EXPECT_EQ(0, imagetest::RunTool({"/usr/bin/python3", "-c", script, wav, std::to_string(period)}, out));
    std::ifstream in(out);
    Played p;
    in >> p.first >> p.last >> p.firstValue >> p.following >> p.wraps;
    return p;
}

class SoundEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VEK_ROOT", m_Root.Path().c_str(), 1);
        std::filesystem::create_directories(m_Root.File("zdn/dif"));
        std::filesystem::create_directories(m_Root.File("zdn/audio"));
        ::setenv("VEK_AUDIO_IN", "silence", 1);
        ::setenv("VEK_AUDIO_OUT", ("wav:" + m_Root.File("out.wav")).c_str(), 1);
        ASSERT_TRUE(vek::audio::ResetDevice());
        enginetest::OpenEngineRecords();
    }
    void TearDown() override
    {
        enginetest::CloseEngineRecords();
        vek::audio::ResetDevice();
        ::unsetenv("VEK_AUDIO_OUT");
        ::unsetenv("VEK_AUDIO_IN");
    }
    tagDVEDefinition Sound(const char* fixedPath, int in, int length)
    {
        tagDVEDefinition def;
        def.DVEType = DVE_AUDIO;
        def.InLayerBegin = in;
        def.InLayerEnd = length;
        snprintf(def.FileName, sizeof def.FileName, "%s", fixedPath);
        return def;
    }

    imagetest::TempDir m_Root;
};

// A 1000-frame sound over fields 0 to 59 of a 70-field layer, the fields
// played at the video rate: the sink holds it from its first frame, looped
// without a break, for 60 fields' time.
TEST_F(SoundEffects, LoopsTheSoundOverTheFieldsOfItsRange)
{
    WriteRamp(m_Root.File("zdn/audio/ramp.wav"), 44100, 2, 1000);
    tagDVEDefinition def = Sound("/zdn/audio/ramp.wav", 0, 60);
    {
        testing::internal::CaptureStdout();
        AudioDVE effect(nullptr, nullptr, def, 0, 69);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find("Frames in file: 1000\nSamples in file: 2000\n")) << out;
        ASSERT_NE(nullptr, effect.port);
        const auto start = std::chrono::steady_clock::now();
        for (int field = 0; field < 70; ++field) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1001000LL * field / 30));
            EXPECT_EQ(field < 60 ? 1 : 2, effect.Animate(field, nullptr, nullptr, 0, nullptr)) << field;
        }
    }
    ASSERT_TRUE(vek::audio::ResetDevice());
    const Played p = Analyse(m_Root.File("out.wav"), 1000);
    ASSERT_GE(p.first, 0);
    EXPECT_EQ(30, p.firstValue);  // from the sound's first frame
    // The sound ends with the range: what was queued at field 59 plays out
    // within a field. A machine too loaded to keep the video rate lets the
    // device drop late frames (a break in the ramp) and shortens the span,
    // never the loop.
    EXPECT_GE(p.following, 0.9);
    const double fields = (p.last - p.first + 1) / (44100.0 * 1001 / 30000);
    EXPECT_GT(fields, 30.0);
    EXPECT_LT(fields, 63.0);
    EXPECT_GT(p.wraps, 10);  // 60 fields hold 88 runs of the sound
}

// Files the effect cannot play leave it silent and the program running.
TEST_F(SoundEffects, RefusedOrBrokenFilesLeaveTheEffectSilent)
{
    WriteRamp(m_Root.File("zdn/audio/48k.wav"), 48000, 2, 1000);
    WriteRamp(m_Root.File("zdn/audio/short.wav"), 44100, 2, 1000, 44 + 400);
    std::ofstream(m_Root.File("zdn/audio/junk.wav")) << "not a sound";
    ASSERT_EQ(0, mkfifo(m_Root.File("zdn/audio/pipe.wav").c_str(), 0600));  // never waited on
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {{"/zdn/audio/48k.wav", "File is not sampled at 44.1kHz!\n"},
                 {"/zdn/audio/pipe.wav", "couldn't open file /zdn/audio/pipe.wav\n"},
                 {"/zdn/audio/short.wav", "couldn't read file /zdn/audio/short.wav\n"},
                 {"/zdn/audio/junk.wav", "AUDIO DVE FAILED TO LoadAudioSamples"},
                 {"/zdn/audio/missing.wav", "couldn't open file /zdn/audio/missing.wav\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        tagDVEDefinition def = Sound(c.file, 0, 10);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        AudioDVE effect(nullptr, nullptr, def, 0, 20);
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        EXPECT_NE(std::string::npos, out.find("AUDIO DVE FAILED TO LoadAudioSamples")) << out;
        EXPECT_EQ(nullptr, effect.soundstart);
        EXPECT_EQ(1, effect.Animate(0, nullptr, nullptr, 0, nullptr));
    }
    ASSERT_TRUE(vek::audio::ResetDevice());
    EXPECT_EQ(-1, Analyse(m_Root.File("out.wav"), 1000).first);  // nothing played
}

// A refused file (another rate, or no sound file at all) is closed once:
// the audio file library closes it, and the descriptor number that another
// open took over right after stays open.
TEST_F(SoundEffects, RefusedFileIsClosedOnce)
{
    WriteRamp(m_Root.File("zdn/audio/48k.wav"), 48000, 2, 1000);
    std::ofstream(m_Root.File("zdn/audio/junk.wav")) << "not a sound";
    for (const char* name : {"48k.wav", "junk.wav"}) {
        SCOPED_TRACE(name);
        const std::string path = std::filesystem::canonical(m_Root.File("zdn/audio/") + name).string();
        snprintf(g_szWatchedFile, sizeof g_szWatchedFile, "%s", path.c_str());
        g_iTakenOver = -1;
        tagDVEDefinition def = Sound((std::string("/zdn/audio/") + name).c_str(), 0, 10);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            AudioDVE effect(nullptr, nullptr, def, 0, 20);
            EXPECT_EQ(nullptr, effect.soundstart);
        }
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        g_szWatchedFile[0] = '\0';
        ASSERT_GE(g_iTakenOver, 0);  // the file was closed
        EXPECT_NE(-1, fcntl(g_iTakenOver, F_GETFD)) << "the other file's descriptor was closed";
        close(g_iTakenOver);
    }
}

// The narration for a layer of 450 fields is the file "_15", for 451 "_16";
// the effects share one port, and the live audio is silenced from the first
// field until the layer's second-to-last.
TEST_F(SoundEffects, NarrationTakesThePageFileOfTheLayersLength)
{
    WriteRamp(m_Root.File("zdn/audio/page_15"), 44100, 1, 3000);
    WriteRamp(m_Root.File("zdn/audio/page_16"), 44100, 1, 5000);
    ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update("/zdn/audio/page_15", "1"));
    ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update("/zdn/audio/page_16", "1"));
    tagDVEDefinition def;
    def.DVEType = DVE_AUTOMATED_AUDIO;
    def.InLayerEnd = 500;
    snprintf(def.FileName, sizeof def.FileName, "/zdn/audio/page");
    auto first = std::make_unique<AutomatedAudioDVE>(nullptr, nullptr, def, 0, 450);
    auto second = std::make_unique<AutomatedAudioDVE>(nullptr, nullptr, def, 0, 451);
    EXPECT_EQ(3000, first->m_FrameCount);
    EXPECT_EQ(5000, second->m_FrameCount);
    ASSERT_NE(nullptr, AutomatedAudioDVE::_alPort);
    EXPECT_EQ(2, AutomatedAudioDVE::_portOpenCount);

    _AutomatedAudio = 0;
    first->Animate(0, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(1, _AutomatedAudio);
    EXPECT_EQ(2 * k_iAudioFramesPerTrans, first->m_FramesWritten);
    first->Animate(449, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(0, _AutomatedAudio);  // past the second-to-last field

    first.reset();
    EXPECT_NE(nullptr, AutomatedAudioDVE::_alPort);  // the second still uses it
    second.reset();
    EXPECT_EQ(nullptr, AutomatedAudioDVE::_alPort);
    EXPECT_EQ(0, AutomatedAudioDVE::_portOpenCount);

    // A flag record of 0 plays nothing.
    ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update("/zdn/audio/page_15", "0"));
    AutomatedAudioDVE silent(nullptr, nullptr, def, 0, 450);
    EXPECT_EQ(nullptr, silent.m_Samples);
}

}  // namespace
