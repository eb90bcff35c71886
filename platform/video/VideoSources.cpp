/*
 * Makes the input pictures: test bars, black, a script switching between the two, or frames from a
 * file. FromSetting() picks the source, and its Fill() then writes one whole frame per call. A
 * picture depends on the frame number and not on earlier calls, so frames may be skipped or asked
 * for in any order. Rows are counted from the top throughout, and RowOffset() turns them into
 * places in a buffer that holds the bottom row first.
 */
#include "platform/video/VideoSources.h"

#include "platform/video/VideoFrame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vek::video {
namespace {

using Frame = std::vector<unsigned char>;

// Nothing is clipped: the caller keeps column + width within the row. Column 496, for example,
// starts 1984 bytes into it.
void FillRun(unsigned char* pixels, int rowFromTop, int column, int width, const unsigned char rgb[3])
{
    unsigned char* p = pixels + RowOffset(rowFromTop) + static_cast<size_t>(column) * 4;
    for (int x = 0; x < width; ++x, p += 4) {
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
        p[3] = 255;
    }
}

Frame BlackFrame()
{
    Frame frame(k_uFrameBytes, 0);
    for (size_t i = 3; i < frame.size(); i += 4)
        frame[i] = 255;
    return frame;
}

// Seven 75% bars below the blanking band, which is black but for its marks.
Frame PatternFrame()
{
    static const unsigned char k_aBars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                                {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    static const unsigned char k_aWhite[3] = {255, 255, 255};
    Frame frame = BlackFrame();
    for (int row = k_iBlankingLines; row < k_iFrameHeight; ++row)
        for (int bar = 0; bar < 7; ++bar) {
            // Each bar ends where the next begins, so rounding leaves no gap: at 720 pixels the
            // edges are 0, 102, 205 and so on up to 720, the first bar 102 wide and the others
            // 103.
            int left = bar * k_iFrameWidth / 7;
            int right = (bar + 1) * k_iFrameWidth / 7;
            FillRun(frame.data(), row, left, right - left, k_aBars[bar]);
        }
    for (const BandMark& mark : k_aBandMarks)
        FillRun(frame.data(), mark.line, mark.column, mark.width, k_aWhite);
    return frame;
}

// Block 0 holds the highest bit. Code 5 (binary 101) lights blocks 29 and 31, columns 232-239 and
// 248-255. Zero bits are painted as well, so nothing of an earlier code remains.
void WriteFrameCode(unsigned char* pixels, uint32_t code)
{
    static const unsigned char k_aWhite[3] = {255, 255, 255};
    static const unsigned char k_aBlack[3] = {0, 0, 0};
    for (int bit = 0; bit < k_iCodeBits; ++bit) {
        bool one = (code >> (k_iCodeBits - 1 - bit)) & 1u;
        for (int line = 0; line < k_iCodeBlock; ++line)
            FillRun(pixels, k_iCodeTopLine + line, bit * k_iCodeBlock, k_iCodeBlock, one ? k_aWhite : k_aBlack);
    }
}

class PatternSource : public VideoSource {
public:
    void Fill(long long n, unsigned char* pixels) override
    {
        std::memcpy(pixels, m_Frame.data(), k_uFrameBytes);
        // Drawn after the copy, which would wipe it out. Only the low 32 bits of the number are
        // kept.
        WriteFrameCode(pixels, static_cast<uint32_t>(n));
    }

private:
    Frame m_Frame = PatternFrame();
};

class BlackSource : public VideoSource {
public:
    void Fill(long long, unsigned char* pixels) override { std::memcpy(pixels, m_Frame.data(), k_uFrameBytes); }

private:
    Frame m_Frame = BlackFrame();
};

class ScriptSource : public VideoSource {
public:
    struct Part {
        bool live;
        long long frames;
    };
    explicit ScriptSource(std::vector<Part> parts) : m_Parts(std::move(parts)) {}

    void Fill(long long n, unsigned char* pixels) override
    {
        // The pattern gets n itself, not the place within the part, so its code goes on counting
        // across black stretches.
        if (Live(n))
            m_Pattern.Fill(n, pixels);
        else
            m_Black.Fill(n, pixels);
    }

private:
    bool Live(long long n) const
    {
        // Takes off each part's length until n falls inside one. With live:2,black:3, frame 4
        // becomes 2 and lands in the black part; frame 9 runs past both and takes the last part's
        // kind. The list must not be empty, which Script() sees to.
        for (const Part& part : m_Parts) {
            if (n < part.frames)
                return part.live;
            n -= part.frames;
        }
        return m_Parts.back().live;
    }

    std::vector<Part> m_Parts;
    PatternSource m_Pattern;
    BlackSource m_Black;
};

class RawFileSource : public VideoSource {
public:
    // Takes over the descriptor. The frame count must be above 0, as Fill() divides by it.
    RawFileSource(int fd, long long frames) : m_iFd(fd), m_llFrames(frames), m_Scratch(k_uFrameBytes) {}
    ~RawFileSource() override { close(m_iFd); }

    void Fill(long long n, unsigned char* pixels) override
    {
        long long index = n % m_llFrames;
        // The remainder takes the sign of n: with 3 frames, -1 gives -1 and becomes 2, the last
        // frame.
        if (index < 0)
            index += m_llFrames;
        size_t got = 0;
        off_t at = static_cast<off_t>(index) * static_cast<off_t>(k_uFrameBytes);
        while (got < k_uFrameBytes) {
            // pread may return less than asked, so the loop goes on from what it has. The offset
            // is given each time and the descriptor's own position plays no part.
            ssize_t r = pread(m_iFd, m_Scratch.data() + got, k_uFrameBytes - got, at + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        // A frame cut short (the file shrank) is black from where it ends.
        std::memset(m_Scratch.data() + got, 0, k_uFrameBytes - got);
        for (int row = 0; row < k_iFrameHeight; ++row)
            std::memcpy(pixels + RowOffset(row), m_Scratch.data() + static_cast<size_t>(row) * k_uRowBytes,
                        k_uRowBytes);
    }

private:
    int m_iFd;
    long long m_llFrames;
    // Reused by every Fill(), so one source must not be filled from two threads at once.
    Frame m_Scratch;
};

bool ReadFrames(const std::string& text, long long& frames)
{
    // strtoll would accept signs and leading spaces, so only digits pass; twelve of them cannot
    // overflow.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    frames = std::strtoll(text.c_str(), nullptr, 10);
    return frames > 0;
}

std::unique_ptr<VideoSource> Script(const std::string& list, std::string& error)
{
    std::vector<ScriptSource::Part> parts;
    size_t start = 0;
    // The end is marked by size() + 1, so an empty list or a comma at the end still yields an
    // empty item, which is refused: "live:5," is an error. A list that passes therefore has at
    // least one part.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        ScriptSource::Part part{false, 0};
        size_t colon = item.find(':');
        std::string kind = item.substr(0, colon);
        // The missing colon is tested before colon + 1 is used, which would wrap round to 0 and
        // read the whole item as a number.
        if ((kind != "live" && kind != "black") || colon == std::string::npos ||
            !ReadFrames(item.substr(colon + 1), part.frames)) {
            error = "bad script part \"" + item + "\" (live:N or black:N, N frames above 0)";
            return nullptr;
        }
        part.live = kind == "live";
        parts.push_back(part);
    }
    return std::make_unique<ScriptSource>(std::move(parts));
}

std::unique_ptr<VideoSource> RawFile(const std::string& path, std::string& error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Only a regular file's size tells how many frames it holds. The division drops a frame cut
    // short at the end, and a file smaller than one frame gives 0.
    long long frames =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size / static_cast<long long>(k_uFrameBytes) : 0;
    if (frames <= 0) {
        // No source owns the descriptor yet, so it is closed here.
        close(fd);
        error = "\"" + path + "\" holds no whole 720 x 508 RGBA frame";
        return nullptr;
    }
    return std::make_unique<RawFileSource>(fd, frames);
}

}  // namespace

std::unique_ptr<VideoSource> VideoSource::FromSetting(const std::string& setting, std::string& error)
{
    if (setting.empty() || setting == "pattern")
        return std::make_unique<PatternSource>();
    if (setting == "black")
        return std::make_unique<BlackSource>();
    // A bare "script:" passes here and is refused by Script(), whereas a bare "raw:" falls through
    // to the unknown-source message.
    if (setting.compare(0, 7, "script:") == 0)
        return Script(setting.substr(7), error);
    if (setting.compare(0, 4, "raw:") == 0 && setting.size() > 4)
        return RawFile(setting.substr(4), error);
    error = "unknown video source \"" + setting + "\" (pattern, black, script:live:N,black:M,... or raw:FILE)";
    return nullptr;
}

}  // namespace vek::video
