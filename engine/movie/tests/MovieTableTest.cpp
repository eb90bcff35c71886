// The movie slots over real files: JPEG movies made by ffmpeg fed through the
// real-time decoder and delivered in order with their sound, frames checked
// against ffmpeg's own decoding; the engine's uncompressed movies opened with
// their header checks; the slot table full.
#include "engine/core/EngineAudio.h"
#include "engine/base/EngineGlobals.h"
#include "engine/core/MediaPools.h"
#include "engine/core/ShareGroup.h"
#include "engine/movie/MovieTable.h"
#include "engine/base/MyMalloc.h"
#include "engine/movie/UncompressedMovie.h"
#include "engine/render/EventList.h"
#include "engine/render/tests/FrameLoop.h"
#include "foundation/core/VekPaths.h"
#include "platform/audio/AudioLibrary.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int W = 720;
constexpr int H = 480;
constexpr int k_iAudioPerFrame = 1471;

// Closes every slot the test left open.
void ClearSlots()
{
    for (int slot = 1; slot < k_iMovieSlots; ++slot) {
        _CloseMovie(slot);
        MVCloseMovieStruct(slot);
    }
}

// An ffmpeg movie of the numbered test source with a sine, the real-time
// decoder and its pools as the frame loop sets them up.
class JpegSlots : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new imagetest::TempDir();
        s_strMovie = s_pDir->File("testsrc.mv");
        ASSERT_EQ(0, imagetest::RunTool({"ffmpeg",
                                         "-v",
                                         "error",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc=size=720x480:rate=30000/1001:duration=1",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=440:sample_rate=44100:duration=1",
                                         "-c:v",
                                         "mjpeg",
                                         "-q:v",
                                         "2",
                                         "-c:a",
                                         "pcm_s16le",
                                         "-ac",
                                         "2",
                                         "-shortest",
                                         "-f",
                                         "avi",
                                         s_strMovie}));
        const std::string rgba = s_pDir->File("frames.rgba");
        ASSERT_EQ(0, imagetest::RunTool(
                         {"ffmpeg", "-v", "error", "-i", s_strMovie, "-f", "rawvideo", "-pix_fmt", "rgba", rgba}));
        s_pFrames = new std::string(imagetest::ReadFile(rgba));
        const std::string pcm = s_pDir->File("audio.raw");
        ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-i", s_strMovie, "-f", "s16le", pcm}));
        s_pAudio = new std::vector<int16_t>(imagetest::ReadSamples(pcm));
    }
    static void TearDownTestSuite()
    {
        delete s_pAudio;
        delete s_pFrames;
        delete s_pDir;
    }

    void SetUp() override
    {
        _TimeOut = {2, 0};
        InitCompression(DM_IC_CODE_DIRECTION_DECODE, &_vice, &_viceFD);
        InitDecompressorOutDMBuffers(3, _vice, &_outpool, &_outpoolfd, DM_IMAGE_PACKING_CbYCrY, DM_IMAGE_TOP_TO_BOTTOM);
        InitDecompressorInDMBuffers(3, _vice, &_inpool, &_inpoolfd);
        m_aucAudio.assign(size_t(AUDIOFRAMEPERTRANS) * 4 * 2, 0);
        _AudioBuffer = m_aucAudio.data();
        _AudioBufferSize = static_cast<int>(m_aucAudio.size());
        _AudioCount = k_iAudioPerFrame;
        dmicsend_count = 0;
        dmicrecv_count = 0;
        _LoadAborted = 0;
    }
    void TearDown() override
    {
        ClearSlots();
        // What a test's feed left in the decoder is taken out, as a LOAD does.
        MVAbortFeed();
        _AudioBuffer = nullptr;
        CloseCompression();
        CloseDecompressorOutDMBuffers(&_outpool);
        CloseDecompressorInDMBuffers(&_inpool);
    }

    // The ffmpeg frame the delivered one is closest to (a frame with the
    // bottom row first when flipped).
    static int Nearest(const unsigned char* frame, bool flipped = false)
    {
        const size_t bytes = size_t(W) * H * 4;
        int best = -1;
        long bestDiff = 0;
        for (size_t k = 0; k * bytes < s_pFrames->size(); ++k) {
            const unsigned char* ref = reinterpret_cast<const unsigned char*>(s_pFrames->data()) + k * bytes;
            long diff = 0;
            for (size_t i = 0; i < bytes; i += 4 * 7) {
                const size_t row = i / (W * 4), at = flipped ? (H - 1 - row) * W * 4 + i % (W * 4) : i;
                for (int c = 0; c < 3; ++c)
                    diff += std::abs(int(frame[at + size_t(c)]) - int(ref[i + size_t(c)]));
            }
            if (best < 0 || diff < bestDiff) {
                best = int(k);
                bestDiff = diff;
            }
        }
        return best;
    }

    // Plays a slot as a movie layer does: the frames it delivers (the
    // nearest ffmpeg frame of each, -1 for none) and their sound.
    std::vector<int> Play(int slot, int fields, std::vector<int16_t>& sound)
    {
        std::thread feeder([] { MVFeedRun(); });
        MVSetUpMovie(slot);
        std::vector<int> shown;
        for (int i = 0; i < fields; ++i) {
            unsigned char* frame = MVGetNextFrame(slot);
            shown.push_back(frame != nullptr ? Nearest(frame) : -1);
            const int16_t* s = reinterpret_cast<const int16_t*>(_AudioBuffer);
            sound.insert(sound.end(), s, s + k_iAudioPerFrame * 2);
            MVFreeFrame(slot);
        }
        feeder.join();
        return shown;
    }

    // Feeds the loaded slots and stops the feed as a LOAD does once two
    // frames went to the decoder; the decoder is left drained. The feed's
    // console.
    static std::string AbortTheFeed()
    {
        testing::internal::CaptureStdout();
        std::thread feeder([] { MVFeedRun(); });
        while (dmicsend_count < 2)
            usleep(1000);
        MVAbortFeed();
        feeder.join();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, dmicrecv_count.load());
        // Nothing is left in the decoder: a frame sent now, one it cannot
        // decode, comes out first and alone, as a failure.
        DMbuffer marker = nullptr;
        EXPECT_EQ(DM_SUCCESS, dmBufferAllocate(_inpool, &marker));
        if (marker == nullptr)
            return out;
        std::memcpy(dmBufferMapData(marker), "junk", 4);
        dmBufferSetSize(marker, 4);
        EXPECT_EQ(DM_SUCCESS, dmICSend(_vice, marker, 0, nullptr));
        dmBufferFree(marker);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dmICGetDstQueueFilled(_vice) == 0 && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        EXPECT_EQ(1, dmICGetDstQueueFilled(_vice));
        DMbuffer left = nullptr;
        EXPECT_NE(DM_SUCCESS, dmICReceive(_vice, &left));
        EXPECT_EQ(nullptr, left);
        return out;
    }

    static imagetest::TempDir* s_pDir;
    static std::string s_strMovie;
    static std::string* s_pFrames;
    static std::vector<int16_t>* s_pAudio;
    std::vector<unsigned char> m_aucAudio;
};

imagetest::TempDir* JpegSlots::s_pDir = nullptr;
std::string JpegSlots::s_strMovie;
std::string* JpegSlots::s_pFrames = nullptr;
std::vector<int16_t>* JpegSlots::s_pAudio = nullptr;

TEST_F(JpegSlots, AMoviePlaysItsFramesInOrderWithItsSound)
{
    ASSERT_EQ(30u * W * H * 4, s_pFrames->size());
    const int slot = MVLoadMovieStruct(s_strMovie.c_str(), 0, 29, 0, 29);
    ASSERT_EQ(1, slot);
    EXPECT_EQ(30, _MovieStruct[slot].FieldCount);
    EXPECT_EQ(30000, _MovieStruct[slot].image.timeScale);
    std::vector<int16_t> sound;
    std::vector<int> shown = Play(slot, 30, sound);
    for (int k = 0; k < 30; ++k)
        EXPECT_EQ(k, shown[size_t(k)]) << k;
    // The sound is the movie's, frame for frame, and silence after its end.
    ASSERT_GE(sound.size(), s_pAudio->size());
    EXPECT_TRUE(std::equal(s_pAudio->begin(), s_pAudio->end(), sound.begin()));
    EXPECT_TRUE(std::all_of(sound.begin() + long(s_pAudio->size()), sound.end(), [](int16_t v) { return v == 0; }));
    // After the last frame the slot is closed and gives nothing.
    EXPECT_EQ(nullptr, MVGetNextFrame(slot));
    EXPECT_EQ(0, _MovieStruct[slot].IsActive);
    EXPECT_EQ(nullptr, MVGetNextFrame(slot));
    EXPECT_EQ(30, dmicsend_count.load());
    EXPECT_EQ(30, dmicrecv_count.load());
}

TEST_F(JpegSlots, AMovieLayerShowsTheMovieInOrderAndItsSineReachesTheAudioSink)
{
    imagetest::TempDir dir;
    const std::string wav = dir.File("out.wav");
    setenv(vek::audio::k_szAudioOutVariable, ("wav:" + wav).c_str(), 1);
    setenv(vek::audio::k_szAudioInVariable, "silence", 1);
    vek::audio::ResetDevice();
    ALconfig config = alNewConfig();
    alSetChannels(config, 2);
    ALport out = alOpenPort("movie", "w", config);
    alFreeConfig(config);
    ASSERT_NE(nullptr, out);

    InstallMovieSlots();
    CreateBufferPools();
    {
        EventList list;
        list.Init(W, H, 1, 3, 1);
        _MainEventList = &list;
        tagLayerDefinition def;
        snprintf(def.LayerName, sizeof def.LayerName, "%s", "movie");
        def.LayerType = 7;
        def.Start = 0;
        def.End = 29;
        def.Width = W;
        def.Height = H;
        def.DrawAlpha = -1.0f;
        def.MovieEndAt = 29;
        // The layer names the movie by the unit's fixed path, as records do.
        std::filesystem::create_directories(dir.File("zdn/product"));
        std::filesystem::copy_file(s_strMovie, dir.File("zdn/product/m.mv"));
        setenv(vek::k_szRootVariable, dir.File("").c_str(), 1);
        snprintf(def.FileName, sizeof def.FileName, "%s", "/zdn/product/m.mv");
        list.BeginLayer(def);
        list.EndLayer();
        list.DrawNow(0);
        list.AddLayer();
        list.UnLockList(30);
        std::thread feeder([] { MVFeedRun(); });
        testloop::FrameLoop loop(list);
        std::vector<int> shown;
        for (int k = 0; k < 30; ++k) {
            loop.Field();
            shown.push_back(Nearest(loop.Output().data(), true));
            alWriteFrames(out, _AudioBuffer, _AudioCount);
        }
        feeder.join();
        unsetenv(vek::k_szRootVariable);
        for (int k = 0; k < 30; ++k)
            EXPECT_EQ(k, shown[size_t(k)]) << k;
        list.LockList();
        list.KillAll();
        _MainEventList = nullptr;
    }
    DestroyBufferPools();
    SetMovieSlots(nullptr);
    // Played out, then the sink's file is closed.
    while (alGetFilled(out) > 0)
        usleep(10000);
    alClosePort(out);
    vek::audio::ResetDevice();
    unsetenv(vek::audio::k_szAudioOutVariable);
    unsetenv(vek::audio::k_szAudioInVariable);
    const std::string raw = dir.File("out.raw");
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-i", wav, "-f", "s16le", raw}));
    const std::vector<int16_t> played = imagetest::ReadSamples(raw);
    // The sink plays in real time at its own level, so what it holds is
    // checked for the sine, not sample for sample: a second of sound, 440 Hz
    // far above any other tone.
    std::vector<double> left;
    for (size_t i = 0; i < played.size(); i += 2)
        if (played[i] != 0)
            left.push_back(played[i]);
    EXPECT_GE(left.size(), size_t(44100 * 9 / 10));
    auto power = [&](double hz) {
        double c = 0, s = 0;
        for (size_t i = 0; i < left.size(); ++i) {
            c += left[i] * std::cos(2 * M_PI * hz * double(i) / 44100);
            s += left[i] * std::sin(2 * M_PI * hz * double(i) / 44100);
        }
        return c * c + s * s;
    };
    EXPECT_GT(power(440), 100 * power(1000));
    EXPECT_GT(power(440), 100 * power(220));
}

TEST_F(JpegSlots, RangesAreClampedAndLoopOnTheLoopFrame)
{
    struct Case {
        int begin, end, loop, layerEnd;
        std::vector<int> want;
    } cases[] = {
        {5, 9, 7, 9, {5, 6, 7, 8, 9, 7, 8, 9, 7, 8}},  // loops back to the loop frame
        {27, 99, 0, 4, {27, 28, 29, 0, 1}},            // an end beyond the movie is its last frame
        {12, 10, 50, 3, {10, 10, 10, 10}},             // a start beyond the end starts there; the loop on the end
        {3, 8, 4, 1, {3, 4}},                          // fewer fields stop it early
    };
    for (const Case& c : cases) {
        const int slot = MVLoadMovieStruct(s_strMovie.c_str(), c.begin, c.end, c.loop, c.layerEnd);
        ASSERT_EQ(1, slot);
        std::vector<int16_t> sound;
        EXPECT_EQ(c.want, Play(slot, int(c.want.size()), sound)) << c.begin << " " << c.end;
        EXPECT_EQ(nullptr, MVGetNextFrame(slot));  // closes it
        testing::internal::CaptureStdout();
        MVRewindAllMovies();  // (no run semaphore here to release)
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(JpegSlots, BadMoviesTheBackupAndAFullTable)
{
    imagetest::TempDir dir;
    // A missing movie: no frames, and the slot is still freed on close.
    int slot = MVLoadMovieStruct(dir.File("missing.mv").c_str(), 0, 9, 0, 9);
    ASSERT_EQ(1, slot);
    EXPECT_EQ(0, _MovieStruct[slot].FieldCount);
    EXPECT_EQ(nullptr, MVGetNextFrame(slot));
    MVCloseMovieStruct(slot);
    EXPECT_EQ(0, _MovieStruct[slot].IsActive);

    // A bad movie is made old so it is rendered again; the backup plays.
    const std::string bad = dir.File("bad.mv");
    imagetest::WriteFile(bad, "not a movie");
    MVSetBackupMovie(s_strMovie.c_str());
    slot = MVLoadMovieStruct(bad.c_str(), 0, 9, 0, 1);
    EXPECT_EQ(2, _MovieStruct[slot].FieldCount);
    EXPECT_STREQ(s_strMovie.c_str(), _MovieStruct[slot].FileName);
    struct stat st {};
    ASSERT_EQ(0, stat(bad.c_str(), &st));
    EXPECT_EQ(1, st.st_mtime);
    MVCloseMovieStruct(slot);
    MVSetBackupMovie("");

    // Every playback slot taken: the next open gets -1, of either kind.
    for (int i = 1; i < k_iMovieSlots; ++i)
        ASSERT_EQ(i, MVLoadMovieStruct(s_strMovie.c_str(), 0, 1, 0, 1));
    EXPECT_EQ(-1, MVLoadMovieStruct(s_strMovie.c_str(), 0, 1, 0, 1));
    EXPECT_EQ(-1, LoadMovieStruct(s_strMovie.c_str(), 0, 0));
}

// Writes a movie of the pictures with the engine's writer.
void WriteMovie(const std::string& path, const std::vector<std::vector<unsigned char>>& pictures,
                const vek::movie::ImageTrackFormat& format = {W, H, 2997, 100})
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    vek::movie::MovieWriter writer;
    ASSERT_TRUE(writer.Begin(fd, format, {}));
    for (size_t k = 0; k < pictures.size(); ++k)
        ASSERT_TRUE(writer.InsertImage(int(k), pictures[k].data(), pictures[k].size()));
    ASSERT_TRUE(writer.Finish());
    close(fd);
}

// The pictures of the ffmpeg movie's frames.
std::vector<std::vector<unsigned char>> MoviePictures(const std::string& from)
{
    vek::movie::MovieReader reader;
    EXPECT_TRUE(reader.Open(OpenNamedMovie(from)));
    std::vector<std::vector<unsigned char>> pictures;
    for (int k = 0; k < reader.Frames(); ++k) {
        std::vector<unsigned char> picture(static_cast<size_t>(k_iMvDecompressorImageBufferSize));
        size_t size = 0;
        EXPECT_TRUE(reader.ReadFrame(k, picture.data(), picture.size(), size));
        picture.resize(size);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

TEST_F(JpegSlots, AFrameThatCannotBeReadIsABadFrameAndTheMoviePlaysOn)
{
    // Frames the shared buffer cannot hold: refused before they are read,
    // each keeps its place and its layer shows nothing for it.
    imagetest::TempDir dir;
    std::vector<std::vector<unsigned char>> pictures = MoviePictures(s_strMovie);
    pictures.resize(4);
    const std::vector<unsigned char> big(size_t(k_iMvDecompressorImageBufferSize) + 1, 0);
    pictures[0] = pictures[2] = big;
    const std::string movie = dir.File("big.mv");
    WriteMovie(movie, pictures, {W, H, 30000, 1001});
    const int slot = MVLoadMovieStruct(movie.c_str(), 0, 3, 0, 3);
    ASSERT_EQ(1, slot);
    std::vector<int16_t> sound;
    testing::internal::CaptureStdout();
    EXPECT_EQ((std::vector<int>{-1, 1, -1, 3}), Play(slot, 4, sound));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("PE|mvGetTrackDataInfo failed\nPE|MVDecompressorThread|frame 2 of " +
                                          movie + " is 699841 bytes, more than 699840.$"))
        << out;
    EXPECT_EQ(4, dmicsend_count.load());

    // A movie whose every frame is bad plays its frames as nothing.
    MVCloseMovieStruct(slot);
    WriteMovie(movie, {big, big});
    ASSERT_EQ(1, MVLoadMovieStruct(movie.c_str(), 0, 1, 0, 5));
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::vector<int>(6, -1), Play(slot, 6, sound));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, MVGetNextFrame(slot));
}

// Writes the ffmpeg movie's frames into a movie of the engine's writer, the
// pictures of the bad frames claiming 65000 x 65000 in their frame headers
// (SOF0).
void WriteMovieClaimingHugeFrames(const std::string& from, const std::string& path, const std::vector<int>& bad)
{
    std::vector<std::vector<unsigned char>> pictures = MoviePictures(from);
    for (int k : bad) {
        std::vector<unsigned char>& picture = pictures[size_t(k)];
        size_t marker = 2;  // from segment to segment up to SOF0
        while (picture[marker + 1] != 0xC0)
            marker += 2 + size_t(picture[marker + 2] << 8 | picture[marker + 3]);
        const unsigned char huge[4] = {0xFD, 0xE8, 0xFD, 0xE8};
        std::memcpy(&picture[marker + 5], huge, sizeof huge);
    }
    WriteMovie(path, pictures, {W, H, 30000, 1001});
}

TEST_F(JpegSlots, FramesLargerThanTheirMovieAreRefusedAndTheMoviePlaysOn)
{
    imagetest::TempDir dir;
    const std::string movie = dir.File("claims.mv");
    WriteMovieClaimingHugeFrames(s_strMovie, movie, {0, 3, 4});
    // Each refused frame keeps its place: nothing is shown for it.
    const int slot = MVLoadMovieStruct(movie.c_str(), 0, 29, 0, 9);
    ASSERT_EQ(1, slot);
    std::vector<int16_t> sound;
    testing::internal::CaptureStdout();
    EXPECT_EQ((std::vector<int>{-1, 1, 2, -1, -1, 5, 6, 7, 8, 9}), Play(slot, 10, sound));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("frame 3 of " + movie + " is a picture of 65000 x 65000, larger than the "
                                          "movie's 720 x 480: refused."))
        << out;
    EXPECT_EQ(nullptr, MVGetNextFrame(slot));

    // A LOAD that stops the feed flushes the refused frame with the others
    // (the counters start again as the decompressor child starts them).
    MVLoadMovieStruct(movie.c_str(), 0, 29, 0, 29);
    dmicsend_count = 0;
    dmicrecv_count = 0;
    AbortTheFeed();
}

TEST_F(JpegSlots, AFrameLargerThanTheDecodersInputBufferIsRefused)
{
    // The shared buffer holds it; the decoder's input buffers (one 720 x 480
    // frame) do not.
    imagetest::TempDir dir;
    const std::string movie = dir.File("long.mv");
    WriteMovie(movie, {std::vector<unsigned char>(size_t(W) * H * 2 + 1000, 0)});
    const int slot = MVLoadMovieStruct(movie.c_str(), 0, 0, 0, 0);
    std::vector<int16_t> sound;
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::vector<int>{-1}, Play(slot, 1, sound));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("is 692200 bytes, more than the decoder takes: refused.")) << out;
}

TEST_F(JpegSlots, ALoadDuringTheFeedStopsItAndDrainsTheDecoder)
{
    // The feeder stops before its next send and what it sent is drained
    // from the decoder; nothing of it reaches a slot.
    const int second = MVLoadMovieStruct(s_strMovie.c_str(), 0, 29, 0, 29);
    const std::string out = AbortTheFeed();
    EXPECT_NE(std::string::npos, out.find("_LoadAborted == 1, NOT sending InBuffer")) << out;
    EXPECT_LT(_MovieStruct[second].CurrentInCount, 30);
}

// Waits until a child of the share group has ended: it is reaped here.
void AwaitChildEnd()
{
    for (;;) {
        testing::internal::CaptureStdout();
        mySigChldHandler(SIGCHLD);
        if (testing::internal::GetCapturedStdout().find("PE|mySigChldHandler|Signal from pid") != std::string::npos)
            return;
        usleep(1000);
    }
}

// The earlier playback path: the slot rewound and a decompressor child
// started for it (ended at once here: the test feeds), then the decoder's
// frames in order up to the frame before the slot's end.
TEST_F(JpegSlots, TheEarlierPathDeliversTheDecodersFramesUpToTheFrameBeforeTheEnd)
{
    const int slot = MVLoadMovieStruct(s_strMovie.c_str(), 0, 29, 0, 29);
    ASSERT_EQ(1, slot);
    tagMovieStruct& m = _MovieStruct[slot];
    m.sfd = open(s_strMovie.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(m.sfd, 0);
    m.OutCount = 7;
    _ExitFlag = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(slot, _SetUpMovie(slot));
    std::string out = testing::internal::GetCapturedStdout();
    AwaitChildEnd();
    _ExitFlag = 0;
    EXPECT_NE(std::string::npos, out.find("PE|_SetUpMovie|In.$\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Output Buffers at reset.")) << out;
    EXPECT_NE(std::string::npos, out.find("Input Buffers at reset.")) << out;
    EXPECT_NE(std::string::npos, out.find("TH|CreateMovieReadThreads|In Movie = 1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("PE|_SetUpMovie|Returns = 1\n")) << out;
    EXPECT_EQ(0, m.OutCount);
    EXPECT_EQ(32, lseek(m.sfd, 0, SEEK_CUR));

    std::thread feeder([] { MVFeedRun(); });
    std::vector<int> shown;
    testing::internal::CaptureStdout();
    for (unsigned char* frame = nullptr; (frame = _GetNextFrame(slot)) != nullptr;) {
        std::vector<unsigned char> rgba(size_t(W) * H * 4);
        CbYCrYToRgba(frame, rgba.data(), size_t(W) * H);
        shown.push_back(Nearest(rgba.data()));
    }
    out = testing::internal::GetCapturedStdout();
    feeder.join();
    ASSERT_EQ(28u, shown.size());
    for (int k = 0; k < 28; ++k)
        EXPECT_EQ(k, shown[size_t(k)]) << k;
    EXPECT_EQ("Returning NULL 28 30\n", out);
    close(m.sfd);
    m.sfd = 0;
}

// The decompressor child released by a LOAD whose movie never plays feeds
// it to the decoder and waits again before the next LOAD stops the feed:
// the next LOAD finds nothing being sent and nothing counted, yet the
// decoder holds the first movie's frames. Neither those nor anything else
// of an earlier feed reaches a later run: each run shows its own movie from
// its first frame.
TEST_F(JpegSlots, FramesOfAnEarlierFeedNeverReachALaterRun)
{
    // A root of the test's own, for its run semaphore.
    imagetest::TempDir root;
    setenv(vek::k_szRootVariable, root.Path().c_str(), 1);
    std::filesystem::create_directories(root.File("zdn/product"));
    std::filesystem::copy_file(s_strMovie, root.File("zdn/product/m.mv"));
    testing::internal::CaptureStdout();
    InitSemaphore();
    CreateMovieReadThreads(0);
    // What a LOAD does once its layers have opened their movies.
    auto load = [](int start, int end) {
        const int slot = MVLoadMovieStruct("/zdn/product/m.mv", start, end, start, end - start);
        MVAbortFeed();
        UnlockNextMovie();
        return slot;
    };
    // Waits until the decoder holds frames, and the child waits for its next
    // release when bDone; false when that has not come within two minutes.
    auto fed = [](int frames, bool bDone) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (dmICGetDstQueueFilled(_vice) < frames ||
               (bDone && (dmicsend_count != 0 || semctl(g_iSemaphoreID, 0, GETZCNT) != 1))) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            usleep(1000);
        }
        return true;
    };
    // A feed that never came fails the test; the console is given back.
    auto unfed = [](const char* pszFeed) {
        const std::string out = testing::internal::GetCapturedStdout();
        FAIL() << pszFeed << " never reached the decoder:\n" << out;
    };
    // Takes frames of a slot as its layer does: the frames it delivers.
    auto take = [](int slot, int fields) {
        std::vector<int> shown;
        for (int i = 0; i < fields; ++i) {
            const unsigned char* frame = MVGetNextFrame(slot);
            shown.push_back(frame != nullptr ? Nearest(frame) : -1);
            MVFreeFrame(slot);
        }
        return shown;
    };

    // Frames 20 and 21 are loaded and fed, and never run.
    int slot = load(20, 21);
    if (!fed(2, true))
        return unfed("frames 20 and 21");
    MVCloseMovieStruct(slot);
    // The next LOAD and its run: frames 0 to 9, from the first.
    slot = load(0, 9);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), take(slot, 10));
    EXPECT_EQ(nullptr, MVGetNextFrame(slot));  // played out, the slot is closed
    // A run stopped while its movie is still fed leaves the rest in the
    // decoder; the next run still begins with its own first frame.
    slot = load(10, 19);
    if (!fed(3, false))
        return unfed("frames 10 to 19");
    EXPECT_EQ((std::vector<int>{10, 11}), take(slot, 2));
    MVCloseMovieStruct(slot);
    slot = load(25, 29);
    EXPECT_EQ((std::vector<int>{25, 26, 27, 28, 29}), take(slot, 5));
    EXPECT_EQ(nullptr, MVGetNextFrame(slot));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("PE|->VICE flushing frame 2\n")) << out;
    // A LOAD after the frame loop took frames says so, with what it then
    // flushes: nothing after a run that took its whole movie, the rest of a
    // stopped one. The LOADs before any run say nothing.
    auto count = [&out](const std::string& text) {
        int n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(2, count("ERROR, non zero dmicrecv_count=")) << out;
    EXPECT_EQ(1, count("ERROR, non zero dmicrecv_count=10\nResetting numqueue to 0\n")) << out;
    const std::string stopped = "ERROR, non zero dmicrecv_count=2\nResetting numqueue to ";
    const size_t at = out.find(stopped);
    ASSERT_NE(std::string::npos, at) << out;
    const std::string left = out.substr(at + stopped.size(), out.find('\n', at + stopped.size()) - at - stopped.size());
    EXPECT_NE("0", left);
    EXPECT_NE(std::string::npos, out.find("PE|->VICE flushing frame " + left + "\n", at)) << out;

    _ExitFlag = 1;
    UnlockNextMovie();
    AwaitChildEnd();
    _ExitFlag = 0;
    semctl(g_iSemaphoreID, 0, IPC_RMID);
    g_iSemaphoreID = -1;
    unsetenv(vek::k_szRootVariable);
}

TEST(DecompressorChild, TheBlockingStartHoldsTheCallerUntilTheChildHasEnded)
{
    _ExitFlag = 1;  // the child ends as soon as it starts
    testing::internal::CaptureStdout();
    CreateMovieReadThreadsBlock(7);
    const std::string out = testing::internal::GetCapturedStdout();
    _ExitFlag = 0;
    EXPECT_EQ(7, MovParms);
    EXPECT_EQ(
        "TH|CreateThreads|In Movie = 7\nTH|CreateMovieReadThreads|In Movie = 7\n"
        "PE|MVDecompressorThread|***Exiting Movie Thread***\n",
        out);
}

// ---- Uncompressed movies

// Writes an uncompressed movie: its header words and index entries as given,
// frames of zeros.
void WriteOwnMovie(const std::string& path, int width, int height, int fields, const std::vector<uint32_t>& index)
{
    std::vector<unsigned char> header(32, 0);
    byteorder::PutBe32(&header[0], uint32_t(width));
    byteorder::PutBe32(&header[4], uint32_t(height));
    byteorder::PutBe32(&header[16], uint32_t(fields));
    std::string data(header.begin(), header.end());
    std::string idx;
    for (uint32_t length : index) {
        data.append(length, '\0');
        unsigned char word[4];
        byteorder::PutBe32(word, length);
        idx.append(reinterpret_cast<char*>(word), 4);
    }
    imagetest::WriteFile(path, data);
    imagetest::WriteFile(path + ".idx", idx);
}

TEST(OwnMovieSlots, HeadersAndIndexesAreCheckedBeforeUse)
{
    imagetest::TempDir dir;
    InstallMovieSlots();
    MovieSlots* slots = GetMovieSlots();
    struct Case {
        const char* name;
        int width, height, fields;
        std::vector<uint32_t> index;
        bool opens;
    } cases[] = {
        {"good.mv", 4, 2, 2, {32, 32}, true},        {"none.mv", 4, 2, 0, {}, true},
        {"negative.mv", 4, 2, -1, {}, false},        {"short-index.mv", 4, 2, 3, {32, 32}, false},
        {"long-index.mv", 4, 2, 1, {32, 32}, false}, {"huge.mv", 1 << 20, 1 << 20, 1, {32}, false},
    };
    for (const Case& c : cases) {
        WriteOwnMovie(dir.File(c.name), c.width, c.height, c.fields, c.index);
        testing::internal::CaptureStdout();
        const int slot = slots->LoadMovieStruct(dir.File(c.name).c_str(), 0, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.opens, slot > 0) << c.name;
        if (slot <= 0)
            continue;
        MovieSlots::SlotInfo info;
        ASSERT_TRUE(slots->GetSlotInfo(slot, info));
        EXPECT_EQ(c.fields, info.FieldCount);
        EXPECT_EQ(c.width, info.Width);
        EXPECT_EQ(c.height, info.Height);
        EXPECT_GE(info.File, 0);
        EXPECT_EQ(c.fields, _MovieStruct[slot].End);  // an end of 0 is the frame count
        for (int k = 0; k < c.fields; ++k)
            EXPECT_EQ(long(c.index[size_t(k)]), info.Indexbuffer[k]);
        slots->_CloseMovie(slot);
        EXPECT_FALSE(slots->GetSlotInfo(slot, info));
    }
    EXPECT_EQ(-1, slots->LoadMovieStruct(dir.File("missing.mv").c_str(), 0, 0));
    // Names of records that are no movie to play are refused (the effect
    // shows nothing), and nothing waits on a FIFO: a folder, a FIFO, a movie
    // without its index or with a FIFO for it, a link.
    std::filesystem::create_directory(dir.File("folder.mv"));
    ASSERT_EQ(0, mkfifo(dir.File("fifo.mv").c_str(), 0644));
    WriteOwnMovie(dir.File("unindexed.mv"), 4, 2, 1, {32});
    unlink(dir.File("unindexed.mv.idx").c_str());
    WriteOwnMovie(dir.File("fifo-index.mv"), 4, 2, 1, {32});
    unlink(dir.File("fifo-index.mv.idx").c_str());
    ASSERT_EQ(0, mkfifo(dir.File("fifo-index.mv.idx").c_str(), 0644));
    ASSERT_EQ(0, symlink(dir.File("good.mv").c_str(), dir.File("link.mv").c_str()));
    for (const char* name : {"folder.mv", "fifo.mv", "unindexed.mv", "fifo-index.mv", "link.mv"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, slots->LoadMovieStruct(dir.File(name).c_str(), 0, 0)) << name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find("PE|OpenMovieFile|Open Failed on " + dir.File(name))) << out;
    }

    // Every slot taken by own movies: -1 for both kinds.
    for (int i = 1; i < k_iMovieSlots; ++i)
        ASSERT_EQ(i, LoadMovieStruct(dir.File("good.mv").c_str(), 0, 5));
    EXPECT_EQ(5, _MovieStruct[1].End);
    EXPECT_EQ(-1, LoadMovieStruct(dir.File("good.mv").c_str(), 0, 0));
    EXPECT_EQ(-1, MVLoadMovieStruct(dir.File("good.mv").c_str(), 0, 0, 0, 0));
    // A movie definition goes into the one slot no movie plays in, then none.
    tagMovieDefinition movie;
    movie.FileName = const_cast<char*>("/movies/m.mv");
    movie.Start = 1;
    movie.End = 99;
    EXPECT_EQ(0, slots->AddMovie(movie));
    EXPECT_STREQ("/movies/m.mv", _MovieStruct[0].FileName);
    EXPECT_EQ(99, _MovieStruct[0].End);
    EXPECT_EQ(-1, slots->AddMovie(movie));
    EXPECT_EQ(5, _MovieStruct[1].End);
    ClearSlots();
    SetMovieSlots(nullptr);
}

// Under VEK_ROOT layers name their movies by the system's paths: the files
// are opened under the root, and the slots and their messages keep the
// system's names.
TEST(MovieNames, SlotsAndMessagesKeepTheSystemsPaths)
{
    imagetest::TempDir root;
    setenv("VEK_ROOT", root.Path().c_str(), 1);
    std::filesystem::create_directories(root.File("zdn/log"));
    std::filesystem::create_directories(root.File("movies"));
    _ErrorLog.SetDirectory("/zdn/log/names_");
    InstallMovieSlots();
    MovieSlots* slots = GetMovieSlots();
    imagetest::WriteFile(root.File("movies/bad.mv"), "not a movie");
    WriteOwnMovie(root.File("movies/own.mv"), 4, 2, 2, {32, 32});

    testing::internal::CaptureStdout();
    const int bad = slots->MVLoadMovieStruct("/movies/bad.mv", 0, 9, 0, 9);
    EXPECT_EQ(1, bad);
    EXPECT_STREQ("/movies/bad.mv", _MovieStruct[1].FileName);
    MVCloseMovieStruct(bad);
    const int own = slots->LoadMovieStruct("/movies/own.mv", 0, 0);
    EXPECT_EQ(1, own);
    EXPECT_STREQ("/movies/own.mv", _MovieStruct[1].FileName);
    slots->_CloseMovie(own);
    const std::string out = testing::internal::GetCapturedStdout();

    // The bad movie was found under the root and made old.
    struct stat st {};
    ASSERT_EQ(0, stat(root.File("movies/bad.mv").c_str(), &st));
    EXPECT_EQ(1, st.st_mtime);
    const std::string log = imagetest::ReadFile(root.File("zdn/log/names_VroKetra_Error.log"));
    EXPECT_NE(std::string::npos, log.find("FileName=/movies/bad.mv\n")) << log;
    EXPECT_NE(std::string::npos, log.find("FileName=[/movies/bad.mv]\n")) << log;
    EXPECT_EQ(std::string::npos, log.find(root.Path())) << log;
    EXPECT_EQ(std::string::npos, out.find(root.Path())) << out;

    // Names planted in the movie folder: a link, a hard link or a folder
    // link to a file outside the root, a FIFO. None is opened as a movie or
    // waited on, and the file outside keeps its times.
    imagetest::TempDir outside;
    imagetest::WriteFile(outside.File("x.mv"), "not a movie");
    ASSERT_EQ(0, symlink(outside.File("x.mv").c_str(), root.File("movies/link.mv").c_str()));
    ASSERT_EQ(0, link(outside.File("x.mv").c_str(), root.File("movies/hard.mv").c_str()));
    ASSERT_EQ(0, symlink(outside.Path().c_str(), root.File("movies/out").c_str()));
    ASSERT_EQ(0, mkfifo(root.File("movies/fifo.mv").c_str(), 0644));
    struct stat before {};
    ASSERT_EQ(0, stat(outside.File("x.mv").c_str(), &before));
    for (const char* name : {"/movies/link.mv", "/movies/hard.mv", "/movies/out/x.mv", "/movies/fifo.mv"}) {
        testing::internal::CaptureStdout();
        const int slot = slots->MVLoadMovieStruct(name, 0, 9, 0, 9);
        EXPECT_EQ(-1, slots->LoadMovieStruct(name, 0, 0)) << name;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, _MovieStruct[slot].FieldCount) << name;
        MVCloseMovieStruct(slot);
    }
    struct stat after {};
    ASSERT_EQ(0, stat(outside.File("x.mv").c_str(), &after));
    EXPECT_EQ(before.st_mtime, after.st_mtime);

    ClearSlots();
    SetMovieSlots(nullptr);
    _ErrorLog.SetDirectory("/zdn/log/");
    unsetenv("VEK_ROOT");
}

TEST(OwnMovieSlots, ARewindGoesBackToTheFirstFrame)
{
    imagetest::TempDir dir;
    WriteOwnMovie(dir.File("m.mv"), 4, 2, 2, {32, 32});
    const int slot = LoadMovieStruct(dir.File("m.mv").c_str(), 0, 0);
    ASSERT_EQ(1, slot);
    tagMovieStruct& m = _MovieStruct[slot];
    lseek(m.sfd, 64, SEEK_SET);
    m.OutCount = 1;
    m.CurrentInCount = 1;
    testing::internal::CaptureStdout();
    _ResetMovie(slot);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(32, lseek(m.sfd, 0, SEEK_CUR));
    EXPECT_EQ(0, m.OutCount);
    EXPECT_EQ(0, m.CurrentInCount);
    _CloseMovie(slot);

    // A slot without its file cannot be rewound.
    _MovieStruct[slot].sfd = -1;
    testing::internal::CaptureStdout();
    _ResetMovie(slot);
    EXPECT_EQ("PE|_ResetMovie|Error - Movie Number = 1 Unable to re-seek\n", testing::internal::GetCapturedStdout());
    _MovieStruct[slot] = tagMovieStruct{};
}

// The pre-render script of the working folder runs in a child process; a
// missing one is reported by the child.
TEST(PreRender, TheStartScriptRunsInAChildProcess)
{
    imagetest::TempDir dir;
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    struct Case {
        bool script;
        int status;
        const char* child;
    } cases[] = {{true, 0, "VROR.start ran\n"},
                 {false, 1, "PE|RunPreRender|execv().$\nNo such file or directory\nPE|RunPreRender|Fork Failed!\n"}};
    for (const Case& c : cases) {
        if (c.script) {
            imagetest::WriteFile("VROR.start", "#!/bin/sh\necho VROR.start ran\n");
            chmod("VROR.start", 0755);
        } else {
            unlink("VROR.start");
        }
        testing::internal::CaptureStdout();
        RunPreRender();
        int status = -1;
        ASSERT_GT(waitpid(-1, &status, 0), 0);
        EXPECT_EQ("PE|RunPreRender|In.$\n" + std::string(c.child), testing::internal::GetCapturedStdout());
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.status, WEXITSTATUS(status));
    }
    std::filesystem::current_path(previous);
}

}  // namespace
