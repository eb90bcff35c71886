// The movie layer against ffmpeg both ways: what we write ffprobe describes
// and ffmpeg decodes to our pictures and samples; what ffmpeg writes we read
// frame by frame and sample by sample as ffmpeg itself does.
#include "platform/movie/MovieFile.h"

#include "platform/imageconv/JpegCodec.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using vek::movie::AudioTrackFormat;
using vek::movie::ImageTrackFormat;
using vek::movie::MovieReader;
using vek::movie::MovieWriter;

namespace {

constexpr int W = 720;
constexpr int H = 480;

// Frame k: a colour of its number over the whole picture, bottom row first.
std::vector<unsigned char> Picture(int k)
{
    std::vector<unsigned char> rgba(size_t(W) * H * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<unsigned char>(20 * k);
        rgba[i + 1] = 100;
        rgba[i + 2] = static_cast<unsigned char>(200 - 10 * k);
        rgba[i + 3] = 255;
    }
    return rgba;
}

std::vector<int16_t> Sine(size_t frames, int channels, double hz, int rate, size_t from)
{
    std::vector<int16_t> s(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * size_t(channels) + size_t(c)] =
                static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * double(from + i) / rate)));
    return s;
}

TEST(MovieFile, WrittenMovieIsReadByFfmpegWithItsFramesAndSamples)
{
    imagetest::TempDir dir;
    const std::string movie = dir.File("m.mv");
    const int fd = open(movie.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    MovieWriter writer;
    ASSERT_TRUE(writer.Begin(fd, ImageTrackFormat{W, H, 2997, 100}, AudioTrackFormat{44100, 2}));
    const int frames = 12;
    const size_t perFrame = 1471;
    std::vector<int16_t> all;
    for (int k = 0; k < frames; ++k) {
        std::vector<unsigned char> jpeg;
        std::string error;
        ASSERT_TRUE(vek::imageconv::EncodeJpeg(Picture(k).data(), {W, H}, 90, jpeg, error)) << error;
        ASSERT_TRUE(writer.InsertImage(k, jpeg.data(), jpeg.size())) << writer.Error();
        std::vector<int16_t> block = Sine(perFrame, 2, 1000, 44100, perFrame * size_t(k));
        ASSERT_TRUE(writer.WriteAudio(block.data(), perFrame));
        all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_FALSE(writer.InsertImage(frames + 3, nullptr, 0));  // frames go in order
    ASSERT_TRUE(writer.Finish());
    close(fd);

    auto video = imagetest::ProbeStream(movie, "v:0", dir.File("probe.txt"));
    EXPECT_EQ("mjpeg", video["codec_name"]);
    EXPECT_EQ("720", video["width"]);
    EXPECT_EQ("480", video["height"]);
    EXPECT_EQ("2997/100", video["r_frame_rate"]);
    EXPECT_EQ("12", video["nb_read_frames"]);
    auto audio = imagetest::ProbeStream(movie, "a:0", dir.File("probe.txt"));
    EXPECT_EQ("pcm_s16le", audio["codec_name"]);
    EXPECT_EQ("44100", audio["sample_rate"]);
    EXPECT_EQ("2", audio["channels"]);

    // ffmpeg's pictures are ours (top row first there), its samples exactly ours.
    const std::string rgb = dir.File("frames.rgb");
    ASSERT_EQ(0,
              imagetest::RunTool({"ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgb24", rgb}));
    const std::string pixels = imagetest::ReadFile(rgb);
    ASSERT_EQ(size_t(frames) * W * H * 3, pixels.size());
    for (int k = 0; k < frames; ++k) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pixels.data()) + size_t(k) * W * H * 3 +
                                 (size_t(H / 2) * W + W / 2) * 3;
        EXPECT_NEAR(20 * k, p[0], 3) << k;
        EXPECT_NEAR(100, p[1], 3) << k;
        EXPECT_NEAR(200 - 10 * k, p[2], 3) << k;
    }
    const std::string pcm = dir.File("audio.raw");
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-i", movie, "-f", "s16le", "-c:a", "pcm_s16le", pcm}));
    EXPECT_EQ(all, imagetest::ReadSamples(pcm));

    // And our reader reads back the same.
    MovieReader reader;
    ASSERT_TRUE(reader.Open(movie.c_str())) << reader.Error();
    EXPECT_EQ(frames, reader.Frames());
    EXPECT_EQ("JPEG", reader.Compression());
    EXPECT_EQ(2997u, reader.Image().rate);
    EXPECT_EQ(100u, reader.Image().scale);
    EXPECT_EQ(int64_t(frames * perFrame), reader.AudioFrames());
    std::vector<int16_t> back(all.size());
    EXPECT_EQ(int64_t(frames * perFrame), reader.ReadAudio(0, frames * int64_t(perFrame), back.data()));
    EXPECT_EQ(all, back);
}

TEST(MovieFile, FfmpegMovieIsReadFrameByFrameAndSampleBySample)
{
    imagetest::TempDir dir;
    const std::string movie = dir.File("t.avi");
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=320x240:rate=30000/1001:duration=1",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=1",
                                     "-c:v",
                                     "mjpeg",
                                     "-q:v",
                                     "3",
                                     "-c:a",
                                     "pcm_s16le",
                                     "-ac",
                                     "1",
                                     "-shortest",
                                     movie}));
    MovieReader reader;
    ASSERT_TRUE(reader.Open(movie.c_str())) << reader.Error();
    EXPECT_EQ(320, reader.Image().width);
    EXPECT_EQ(240, reader.Image().height);
    EXPECT_EQ("JPEG", reader.Compression());
    EXPECT_NEAR(29.97, double(reader.Image().rate) / reader.Image().scale, 0.01);
    EXPECT_EQ(30, reader.Frames());
    std::vector<unsigned char> jpeg(1 << 20), rgba(size_t(320) * 240 * 4);
    for (int k = 0; k < reader.Frames(); ++k) {
        size_t size = 0;
        ASSERT_TRUE(reader.ReadFrame(k, jpeg.data(), jpeg.size(), size)) << k;
        std::string error;
        EXPECT_TRUE(vek::imageconv::DecodeJpeg(jpeg.data(), size, {320, 240}, rgba.data(), error)) << k << error;
        // A frame larger than the buffer given is refused before it is read.
        EXPECT_FALSE(reader.ReadFrame(k, jpeg.data(), size - 1, size));
    }
    size_t size = 0;
    EXPECT_FALSE(reader.FrameSize(30, size));
    EXPECT_FALSE(reader.FrameSize(-1, size));

    ASSERT_TRUE(reader.HasAudio());
    EXPECT_EQ(48000, reader.Audio().sampleRate);
    EXPECT_EQ(1, reader.Audio().channels);
    const std::string pcm = dir.File("audio.raw");
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-i", movie, "-f", "s16le", pcm}));
    const std::vector<int16_t> want = imagetest::ReadSamples(pcm);
    ASSERT_EQ(int64_t(want.size()), reader.AudioFrames());
    // Read in blocks that cut across the file's chunks.
    std::vector<int16_t> got(want.size());
    for (size_t at = 0; at < got.size(); at += 1601)
        reader.ReadAudio(int64_t(at), std::min<int64_t>(1601, int64_t(got.size() - at)), got.data() + at);
    EXPECT_EQ(want, got);
    EXPECT_EQ(0, reader.ReadAudio(int64_t(want.size()), 10, got.data()));
}

TEST(MovieFile, UnfinishedOrForeignFilesHoldNoFrames)
{
    imagetest::TempDir dir;
    const std::string movie = dir.File("half.mv");
    const int fd = open(movie.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    MovieWriter writer;
    ASSERT_TRUE(writer.Begin(fd, ImageTrackFormat{W, H, 2997, 100}, AudioTrackFormat{}));
    const unsigned char fake[10] = {0xff, 0xd8};
    ASSERT_TRUE(writer.InsertImage(0, fake, sizeof fake));
    EXPECT_FALSE(writer.WriteAudio(nullptr, 0));  // no audio track
    close(fd);
    MovieReader reader;
    ASSERT_TRUE(reader.Open(movie.c_str()));
    EXPECT_EQ(0, reader.Frames());
    EXPECT_FALSE(reader.HasAudio());

    // A header whose frames are larger than any picture the unit takes.
    const std::string huge = dir.File("huge.mv");
    const int hugeFd = open(huge.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(hugeFd, 0);
    ASSERT_TRUE(writer.Begin(hugeFd, ImageTrackFormat{65000, 65000, 2997, 100}, AudioTrackFormat{}));
    ASSERT_TRUE(writer.InsertImage(0, fake, sizeof fake));
    ASSERT_TRUE(writer.Finish());
    close(hugeFd);
    EXPECT_FALSE(reader.Open(huge.c_str()));

    imagetest::WriteFile(dir.File("text.mv"), "RIFF....WAVEfmt ");
    EXPECT_FALSE(reader.Open(dir.File("text.mv").c_str()));
    EXPECT_FALSE(reader.Open(dir.File("missing.mv").c_str()));
    EXPECT_FALSE(writer.Begin(-1, ImageTrackFormat{W, H, 2997, 100}, AudioTrackFormat{}));
}

}  // namespace
