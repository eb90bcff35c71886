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
#include <cstdint>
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
    // Red climbs by 20 and blue falls by 10 a frame, so the pictures can be told apart after lossy
    // coding. Frame 11 has red 220 and blue 90; from frame 13 red would wrap (260 becomes 4) and
    // no longer equal the 20 * k the test expects.
    std::vector<unsigned char> rgba(size_t(W) * H * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<unsigned char>(20 * k);
        rgba[i + 1] = 100;
        rgba[i + 2] = static_cast<unsigned char>(200 - 10 * k);
        rgba[i + 3] = 255;
    }
    return rgba;
}

// The reader takes a descriptor: the tests open their own files.
int OpenFile(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// The phase comes from from + i, not from i alone, so blocks made one after another join into one
// unbroken wave. Every channel gets the same value, and the peak of 12000 stays well inside 16
// bits.
std::vector<int16_t> Sine(size_t frames, int channels, double hz, int rate, size_t from)
{
    std::vector<int16_t> s(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * size_t(channels) + size_t(c)] =
                static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * double(from + i) / rate)));
    return s;
}

// Writes 12 pictures with sound, then checks the file three ways: ffprobe's description, ffmpeg's
// decoded pictures and samples, and MovieReader's own view. The samples in all are the reference
// for both audio comparisons.
TEST(MovieFile, WrittenMovieIsReadByFfmpegWithItsFramesAndSamples)
{
    imagetest::TempDir dir;
    const std::string movie = dir.File("m.mv");
    const int fd = open(movie.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    MovieWriter writer;
    ASSERT_TRUE(writer.Begin(fd, ImageTrackFormat{W, H, 2997, 100}, AudioTrackFormat{44100, 2}));
    const int frames = 12;
    // About one picture's share of sound: 44100 * 100 / 2997 is 1471.47 sample frames, rounded
    // down.
    const size_t perFrame = 1471;
    std::vector<int16_t> all;
    for (int k = 0; k < frames; ++k) {
        std::vector<unsigned char> jpeg;
        std::string error;
        ASSERT_TRUE(vek::imageconv::EncodeJpeg(Picture(k).data(), {W, H}, 90, jpeg, error)) << error;
        ASSERT_TRUE(writer.InsertImage(k, jpeg.data(), jpeg.size())) << writer.Error();
        // Block k starts at sample frame 1471 * k, which keeps the wave continuous across blocks;
        // a block lost or swapped would show in the comparison with all.
        std::vector<int16_t> block = Sine(perFrame, 2, 1000, 44100, perFrame * size_t(k));
        ASSERT_TRUE(writer.WriteAudio(block.data(), perFrame));
        all.insert(all.end(), block.begin(), block.end());
    }
    // Index 15 comes when 12 is next. The refusal must leave the writer usable, since Finish has
    // to succeed right after it and the file must still count 12 frames.
    EXPECT_FALSE(writer.InsertImage(frames + 3, nullptr, 0));  // frames go in order
    ASSERT_TRUE(writer.Finish());
    // Finish leaves the descriptor open, so the test closes it before other programs read the file
    // by its path.
    close(fd);

    auto video = imagetest::ProbeStream(movie, "v:0", dir.File("probe.txt"));
    EXPECT_EQ("mjpeg", video["codec_name"]);
    EXPECT_EQ("720", video["width"]);
    EXPECT_EQ("480", video["height"]);
    EXPECT_EQ("2997/100", video["r_frame_rate"]);
    // This is the number of frames ffprobe met while reading the stream, so it checks the chunks
    // themselves and not just a count in the header.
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
    // Raw rgb24 has three bytes a pixel and no padding between rows or frames: 12 * 720 * 480 * 3
    // = 12441600 bytes. The pointer arithmetic below relies on this exact size.
    ASSERT_EQ(size_t(frames) * W * H * 3, pixels.size());
    for (int k = 0; k < frames; ++k) {
        // Points at the centre pixel of frame k: row 240, column 360, which is (240 * 720 + 360) *
        // 3 = 519480 bytes into the frame. One pixel is enough because the whole picture has one
        // colour.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pixels.data()) + size_t(k) * W * H * 3 +
                                 (size_t(H / 2) * W + W / 2) * 3;
        // JPEG coding and the colour conversion are lossy, so each channel may be off by 3;
        // neighbouring frames differ by 20 in red and 10 in blue and cannot be confused.
        EXPECT_NEAR(20 * k, p[0], 3) << k;
        EXPECT_NEAR(100, p[1], 3) << k;
        EXPECT_NEAR(200 - 10 * k, p[2], 3) << k;
    }
    const std::string pcm = dir.File("audio.raw");
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-i", movie, "-f", "s16le", "-c:a", "pcm_s16le", pcm}));
    // PCM is stored uncompressed, so unlike the pictures the samples must match exactly.
    EXPECT_EQ(all, imagetest::ReadSamples(pcm));

    // And our reader reads back the same.
    MovieReader reader;
    ASSERT_TRUE(reader.Open(OpenFile(movie))) << reader.Error();
    EXPECT_EQ(frames, reader.Frames());
    EXPECT_EQ("JPEG", reader.Compression());
    EXPECT_EQ(2997u, reader.Image().rate);
    EXPECT_EQ(100u, reader.Image().scale);
    // AudioFrames counts sample frames, not single samples: 12 * 1471 = 17652, while all and back
    // hold twice that, 35304 values, for two channels.
    EXPECT_EQ(int64_t(frames * perFrame), reader.AudioFrames());
    std::vector<int16_t> back(all.size());
    EXPECT_EQ(int64_t(frames * perFrame), reader.ReadAudio(0, frames * int64_t(perFrame), back.data()));
    EXPECT_EQ(all, back);
}

// Takes a file laid out by ffmpeg, with its own chunk sizes and header values, and compares the
// reader's pictures and samples with what the source or ffmpeg itself gives.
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
    ASSERT_TRUE(reader.Open(OpenFile(movie))) << reader.Error();
    EXPECT_EQ(320, reader.Image().width);
    EXPECT_EQ(240, reader.Image().height);
    EXPECT_EQ("JPEG", reader.Compression());
    // Compares the quotient, since a muxer is free to store the same frame rate with another pair
    // of rate and scale.
    EXPECT_NEAR(29.97, double(reader.Image().rate) / reader.Image().scale, 0.01);
    EXPECT_EQ(30, reader.Frames());
    // One buffer of 1 MiB serves every compressed picture; rgba holds one decoded 320 by 240
    // picture at four bytes a pixel.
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
    // Frame 30 is one past the last of frames 0 to 29, and -1 lies before the first; both ends of
    // the range must be refused.
    EXPECT_FALSE(reader.FrameSize(30, size));
    EXPECT_FALSE(reader.FrameSize(-1, size));

    ASSERT_TRUE(reader.HasAudio());
    EXPECT_EQ(48000, reader.Audio().sampleRate);
    EXPECT_EQ(1, reader.Audio().channels);
    const std::string pcm = dir.File("audio.raw");
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-i", movie, "-f", "s16le", pcm}));
    const std::vector<int16_t> want = imagetest::ReadSamples(pcm);
    // The track is mono, so the number of samples equals the number of sample frames and the two
    // can be compared directly.
    ASSERT_EQ(int64_t(want.size()), reader.AudioFrames());
    // Read in blocks that cut across the file's chunks.
    std::vector<int16_t> got(want.size());
    // The last block is cut to what is left, so got is never overrun. For 48000 samples this makes
    // 29 blocks of 1601 and a last one of 1571. The return values are not looked at here: a short
    // read would leave zeros in got and fail the comparison below.
    for (size_t at = 0; at < got.size(); at += 1601)
        reader.ReadAudio(int64_t(at), std::min<int64_t>(1601, int64_t(got.size() - at)), got.data() + at);
    EXPECT_EQ(want, got);
    // A read that starts exactly at the end gives 0 sample frames.
    EXPECT_EQ(0, reader.ReadAudio(int64_t(want.size()), 10, got.data()));
}

TEST(MovieFile, FfmpegsChunksOfNoBytesShowTheFrameBeforeForTheirTime)
{
    // ffmpeg fills a gap in the frames' times with chunks of no bytes: a
    // quarter of 40 frames left out leaves 30 pictures and 10 such chunks.
    imagetest::TempDir dir;
    const std::string movie = dir.File("gaps.avi");
    // The select filter drops frames 1, 5, 9 and so on up to 37, ten of the 40. Passing the
    // timestamps through keeps the holes where they were instead of closing them up. The
    // backslashes keep the commas inside the expression from ending the filter.
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                                     "-vf", "trim=end_frame=40,select='not(eq(mod(n\\,4)\\,1))'", "-fps_mode",
                                     "passthrough", "-c:v", "mjpeg", "-q:v", "5", movie}));
    MovieReader reader;
    ASSERT_TRUE(reader.Open(OpenFile(movie))) << reader.Error();
    ASSERT_EQ(40, reader.Frames());
    std::vector<unsigned char> jpeg(1 << 20);
    // The compressed bytes are kept as strings so that whole pictures can be compared with ==.
    std::vector<std::string> pictures;
    for (int k = 0; k < reader.Frames(); ++k) {
        size_t size = 0;
        ASSERT_TRUE(reader.ReadFrame(k, jpeg.data(), jpeg.size(), size)) << k;
        pictures.emplace_back(reinterpret_cast<const char*>(jpeg.data()), size);
    }
    // Frame k must equal the one before exactly when k was dropped: frame 5 repeats 4, while 6 has
    // its own picture and differs from 5. Checking both directions also catches a reader that
    // repeats too much.
    for (int k = 1; k < 40; ++k)
        EXPECT_EQ(k % 4 == 1, pictures[size_t(k)] == pictures[size_t(k - 1)]) << k;
    size_t size = 0;
    EXPECT_FALSE(reader.FrameSize(40, size));
}

// Covers input that is no playable movie: one left unfinished, one with an oversized picture, a
// RIFF file of another kind and a file that does not exist. One writer and one reader are used
// throughout, so each Begin and Open must also start clean after the use before it.
TEST(MovieFile, UnfinishedOrForeignFilesHoldNoFrames)
{
    imagetest::TempDir dir;
    const std::string movie = dir.File("half.mv");
    const int fd = open(movie.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    MovieWriter writer;
    ASSERT_TRUE(writer.Begin(fd, ImageTrackFormat{W, H, 2997, 100}, AudioTrackFormat{}));
    // Two bytes of JPEG start marker and eight zeros. This is no decodable picture, yet
    // InsertImage must take it: the writer stores the bytes without judging them.
    const unsigned char fake[10] = {0xff, 0xd8};
    ASSERT_TRUE(writer.InsertImage(0, fake, sizeof fake));
    EXPECT_FALSE(writer.WriteAudio(nullptr, 0));  // no audio track
    // Closed without Finish on purpose, which leaves the provisional header in place.
    close(fd);
    MovieReader reader;
    // Opening succeeds all the same; callers learn that the movie is empty from Frames() being 0,
    // not from a failed Open.
    ASSERT_TRUE(reader.Open(OpenFile(movie)));
    EXPECT_EQ(0, reader.Frames());
    EXPECT_FALSE(reader.HasAudio());

    // A header whose frames are larger than any picture the unit takes.
    const std::string huge = dir.File("huge.mv");
    const int hugeFd = open(huge.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(hugeFd, 0);
    // The unfinished movie already held a frame 0, so the next insert of index 0 works only if
    // Begin has reset the frame count. The writer accepts 65000 by 65000, which is 4225000000
    // pixels; the refusal is the reader's.
    ASSERT_TRUE(writer.Begin(hugeFd, ImageTrackFormat{65000, 65000, 2997, 100}, AudioTrackFormat{}));
    ASSERT_TRUE(writer.InsertImage(0, fake, sizeof fake));
    ASSERT_TRUE(writer.Finish());
    close(hugeFd);
    EXPECT_FALSE(reader.Open(OpenFile(huge)));

    // The outer RIFF word is right but the form is WAVE, so checking the first four bytes alone
    // would not be enough.
    imagetest::WriteFile(dir.File("text.mv"), "RIFF....WAVEfmt ");
    EXPECT_FALSE(reader.Open(OpenFile(dir.File("text.mv"))));
    // OpenFile returns -1 here and Open turns errno into the message checked next, so nothing that
    // may change errno can come between the two calls.
    EXPECT_FALSE(reader.Open(OpenFile(dir.File("missing.mv"))));
    EXPECT_EQ("open: No such file or directory", reader.Error());
    EXPECT_FALSE(writer.Begin(-1, ImageTrackFormat{W, H, 2997, 100}, AudioTrackFormat{}));
}

// ---- Corrupt headers

// Little-endian words and RIFF chunks for the hand-made movies below.
std::string Le(uint32_t v, int bytes = 4)
{
    // Lowest byte first: Le(24, 2) gives the bytes 24 and 0. At most 4 bytes can be asked for, as
    // v has 32 bits to shift.
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += char(v >> (8 * i));
    return out;
}
std::string Chunk(const std::string& id, const std::string& body)
{
    // The size word counts the body alone, not the pad byte that brings an odd body to an even
    // length. Chunk("JUNK", "pad") says 3 but takes 4 + 4 + 3 + 1 = 12 bytes.
    return id + Le(uint32_t(body.size())) + body + (body.size() % 2 != 0 ? std::string(1, '\0') : "");
}
// The list's type word is part of its body, so a list with nothing in it has size 4.
std::string List(const std::string& type, const std::string& body) { return Chunk("LIST", type + body); }

// What a hand-made movie's header says.
struct Header {
    // The cases below fill these fields by position, so their order matters. Width and height are
    // signed because a negative height stands for rows stored top first.
    int32_t width = 64;
    int32_t height = 48;
    uint32_t rate = 2997;
    uint32_t scale = 100;
    uint32_t channels = 0;  // 0: no audio track
    uint32_t sampleRate = 44100;
    uint32_t length = 1;  // frames of the image track
};

// An AVI file of the header's streams around the given "movi" list body.
std::string Avi(const Header& h, const std::string& movi)
{
    // The stream header, 56 bytes: the scale comes before the rate, and frames a second are rate /
    // scale.
    std::string strh = "vids" + std::string("MJPG") + Le(0) + Le(0) + Le(0) + Le(h.scale) + Le(h.rate) + Le(0) +
                       Le(h.length) + Le(0) + Le(0) + Le(0) + std::string(8, '\0');
    // The picture format, a 40-byte bitmap header whose first word is its own size. Width and
    // height go in as raw 32-bit patterns, so negative values survive.
    std::string strf = Le(40) + Le(uint32_t(h.width)) + Le(uint32_t(h.height)) + Le(1, 2) + Le(24, 2) + "MJPG" +
                       std::string(20, '\0');
    std::string streams = List("strl", Chunk("strh", strh) + Chunk("strf", strf));
    if (h.channels > 0) {
        std::string astrh = "auds" + Le(0) + Le(0) + Le(0) + Le(0) + Le(2) + Le(h.sampleRate * 2) + Le(0) + Le(0) +
                            Le(0) + Le(0) + Le(2) + std::string(8, '\0');
        // The sound format: tag 1 for PCM, the channels, the sample rate, bytes a second, bytes a
        // block, 16 bits a sample and no extra bytes.
        std::string astrf = Le(1, 2) + Le(h.channels, 2) + Le(h.sampleRate) + Le(h.sampleRate * 2) + Le(2, 2) +
                            Le(16, 2) + Le(0, 2);
        streams += List("strl", Chunk("strh", astrh) + Chunk("strf", astrf));
    }
    // The main header is all zeros and no index follows, so a reader can get sizes, rates and
    // frames just from the stream headers and from walking the "movi" list.
    const std::string body = "AVI " + List("hdrl", Chunk("avih", std::string(56, '\0')) + streams) + List("movi", movi);
    return "RIFF" + Le(uint32_t(body.size())) + body;
}

// "rec " lists nested depth deep around the chunks, built from the inside
// out without copying the whole file at every level.
std::string NestedRecLists(int depth, const std::string& chunks)
{
    // Each level adds a 12-byte head: "LIST", the size and "rec ". For 28 bytes of chunks and
    // depth 2 the inner size is 28 + 4 = 32; with its 8 bytes of head that makes 40, so the outer
    // size is 44.
    std::string heads, inner = chunks;
    uint32_t size = uint32_t(inner.size());
    std::vector<uint32_t> sizes;
    for (int i = 0; i < depth; ++i) {
        size += 4;
        sizes.push_back(size);
        size += 8;
    }
    // Sizes were gathered from the inside out but the file starts with the outermost list, so they
    // are written in reverse.
    for (int i = depth - 1; i >= 0; --i)
        heads += "LIST" + Le(sizes[size_t(i)]) + "rec ";
    return heads + inner;
}

// Each case changes one thing about a movie that opens. Values at a limit must pass and those just
// beyond it must fail, such as 8 and 9 channels. The 300000 nested lists check that depth is
// bounded before it can exhaust the stack.
TEST(MovieFile, HeadersBeyondWhatAMovieHoldsAreRefusedAtOpen)
{
    imagetest::TempDir dir;
    const std::string frames = Chunk("00dc", "\xff\xd8 one") + Chunk("00dc", "\xff\xd8 two");
    struct Case {
        const char* name;
        Header header;
        std::string movi;
        bool opens;
    } cases[] = {
        {"plain", {}, frames, true},
        {"rows top first", {64, -48}, frames, true},
        {"in rec lists", {}, NestedRecLists(2, frames) + Chunk("00dc", "\xff\xd8 three"), true},
        {"rec lists at the depth bound", {}, NestedRecLists(MovieReader::k_iMaxListDepth, frames), true},
        {"rec lists 300000 deep", {}, NestedRecLists(300000, frames), false},
        {"rec lists one too deep", {}, NestedRecLists(MovieReader::k_iMaxListDepth + 1, frames), false},
        {"height -2^31", {64, INT32_MIN}, frames, false},
        {"width -2^31", {INT32_MIN, 48}, frames, false},
        {"rate 2^31", {64, 48, 0x80000000u, 1}, frames, false},
        {"scale 2^31", {64, 48, 0x80000000u, 0x80000000u}, frames, false},
        {"scale 0", {64, 48, 2997, 0}, frames, false},
        {"a frame in 2 seconds", {64, 48, 1, 2}, frames, false},
        {"1000 frames a second", {64, 48, 1000, 1}, frames, false},
        {"8 channels", {64, 48, 2997, 100, 8}, frames, true},
        {"9 channels", {64, 48, 2997, 100, 9}, frames, false},
        {"65535 channels", {64, 48, 2997, 100, 65535}, frames, false},
        {"2^31 samples a second", {64, 48, 2997, 100, 2, 0x80000000u}, frames, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File("corrupt.avi");
        imagetest::WriteFile(path, Avi(c.header, c.movi));
        MovieReader reader;
        EXPECT_EQ(c.opens, reader.Open(OpenFile(path))) << c.name << ": " << reader.Error();
        // A refusal must come with a reason, and a movie that opens must show at least the two
        // pictures each list holds.
        if (!c.opens)
            EXPECT_FALSE(reader.Error().empty()) << c.name;
        else
            EXPECT_GE(reader.Frames(), 2) << c.name;
    }
    // Frames inside "rec " lists count in the order they come.
    MovieReader reader;
    // The third picture stands after the nested lists, not in them, so finding it at index 2 shows
    // that the walk goes on correctly once the lists end.
    imagetest::WriteFile(dir.File("rec.avi"), Avi({}, NestedRecLists(2, frames) + Chunk("00dc", "\xff\xd8 three")));
    ASSERT_TRUE(reader.Open(OpenFile(dir.File("rec.avi"))));
    ASSERT_EQ(3, reader.Frames());
    unsigned char picture[16];
    size_t size = 0;
    ASSERT_TRUE(reader.ReadFrame(2, picture, sizeof picture, size));
    EXPECT_EQ("\xff\xd8 three", std::string(reinterpret_cast<char*>(picture), size));
    EXPECT_EQ(48, reader.Image().height);
}

// A movie whose "movi" list and RIFF claim extra bytes more than they hold,
// the file grown to what they claim by a hole of zeros.
void WriteWithTail(const std::string& path, std::string movie, uint32_t extra)
{
    // The type word comes 8 bytes after the start of its list, so this is where the list's "LIST"
    // word stands.
    const size_t movi = movie.find("movi") - 8;
    // Both size words, 4 bytes after each start, must grow together, or the inner list would claim
    // more than the file around it. The bytes are read as unsigned so that values from 128 up do
    // not spread their sign into the sum.
    for (size_t at : {size_t(0), movi})
        movie.replace(at + 4, 4, Le(uint32_t(uint8_t(movie[at + 4]) | uint8_t(movie[at + 5]) << 8 |
                                             uint8_t(movie[at + 6]) << 16 | uint32_t(uint8_t(movie[at + 7])) << 24) +
                                    extra));
    imagetest::WriteFile(path, movie);
    // Growing a file this way adds zeros without writing them, which keeps the 256 MB case quick.
    // A fatal assertion needs a function returning void and leaves just this helper, not the test
    // that called it.
    ASSERT_EQ(0, truncate(path.c_str(), off_t(movie.size() + extra)));
}

// Damage in the frame list must shorten the movie, not stop it from opening: the frames before the
// damage stay usable, and long stretches of empty chunks or zeros must not inflate the count.
TEST(MovieFile, DamagedFrameListsPlayAsFarAsTheyAreWhole)
{
    imagetest::TempDir dir;
    const std::string frames = Chunk("00dc", "\xff\xd8 one") + Chunk("00dc", "\xff\xd8 two");
    const std::string after = Chunk("00dc", "\xff\xd8 after");
    // 1048576 chunks of 8 bytes each, 8 MiB in all.
    std::string empties;
    for (int i = 0; i < 1 << 20; ++i)
        empties += Chunk("00dc", "");
    // Repeats are bounded by length, pictures are not. With length 4, two pictures and a million
    // empty chunks give 2 + 2 repeats, and the picture after them still counts: 5. With length 1
    // the two pictures already exceed it, so no empty chunk adds a frame.
    struct Case {
        const char* name;
        std::string movi;
        uint32_t tail;  // zeros the lists claim past what they hold
        int frames;
        uint32_t length = 1;  // the frames the track's header counts
    } cases[] = {
        {"whole", frames + after, 0, 3},
        // A chunk of no bytes shows the frame before it once more, while the
        // header counts more frames.
        {"chunks of no bytes repeat the frame before", frames + Chunk("00dc", "") + Chunk("00dc", "") + after, 0, 5, 5},
        {"a million chunks of no bytes, two within the length", frames + empties + after, 0, 5, 4},
        {"chunks of no bytes before any frame", empties + frames, 0, 2, 1000},
        {"a zeroed tail of 256 MB", frames, 256u << 20, 2},
        {"a million chunks of no bytes", empties + frames + empties, 0, 2},
        {"a tag the list never holds", frames + Chunk("ABCD", "x") + after, 0, 2},
        {"zeros between frames", frames + std::string(64, '\0') + after, 0, 2},
        {"a frame running past the file", frames + "00dc" + Le(0x7fffffff) + "\xff\xd8", 0, 2},
        {"padding and index chunks kept walking", frames + Chunk("JUNK", "pad") + Chunk("ix00", "idx") + after, 0, 3},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File("damaged.avi");
        Header header;
        header.length = c.length;
        WriteWithTail(path, Avi(header, c.movi), c.tail);
        MovieReader reader;
        ASSERT_TRUE(reader.Open(OpenFile(path))) << c.name << ": " << reader.Error();
        EXPECT_EQ(c.frames, reader.Frames()) << c.name;
        size_t size = 0;
        // A repeated frame reports the size of the picture it shows again, so no frame in range
        // may have size 0.
        for (int i = 0; i < reader.Frames(); ++i) {
            ASSERT_TRUE(reader.FrameSize(i, size)) << c.name;
            EXPECT_GT(size, 0u) << c.name;
        }
    }
}

}  // namespace
