#include "platform/movie/MovieFile.h"

#include "platform/imagesize/ImageSize.h"

#include "platform/bytes/ClaimedSize.h"
#include "platform/bytes/WholeIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace vek::movie {
namespace {

constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t k_RIFF = FourCC("RIFF");
constexpr uint32_t k_LIST = FourCC("LIST");
constexpr uint32_t k_AVI = FourCC("AVI ");
constexpr uint32_t k_AVIX = FourCC("AVIX");
constexpr uint32_t k_hdrl = FourCC("hdrl");
constexpr uint32_t k_strl = FourCC("strl");
constexpr uint32_t k_strh = FourCC("strh");
constexpr uint32_t k_strf = FourCC("strf");
constexpr uint32_t k_movi = FourCC("movi");
constexpr uint32_t k_rec = FourCC("rec ");
constexpr uint32_t k_vids = FourCC("vids");
constexpr uint32_t k_auds = FourCC("auds");
constexpr uint32_t k_MJPG = FourCC("MJPG");
constexpr uint32_t k_00dc = FourCC("00dc");
constexpr uint32_t k_01wb = FourCC("01wb");
constexpr uint32_t k_AVIF_HASINDEX = 0x10;
constexpr uint32_t k_AVIIF_KEYFRAME = 0x10;
// RIFF sizes are 32-bit: the writer stops well before them.
constexpr uint64_t k_ulMaxFile = 0xFFFF0000u;

// Little-endian fields appended to a byte vector.
struct Out {
    std::vector<unsigned char> bytes;
    void U16(uint32_t v)
    {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(v & 0xffff);
        U16(v >> 16);
    }
    // Opens a chunk (or list): its size is filled in by Close.
    size_t Open(uint32_t fourcc)
    {
        U32(fourcc);
        size_t at = bytes.size();
        U32(0);
        return at;
    }
    void Close(size_t at)
    {
        uint32_t size = uint32_t(bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(size >> (8 * i));
    }
};

uint32_t Le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// The stream number of a data chunk's two leading digits, or -1.
int StreamOf(uint32_t fourcc)
{
    int a = int(fourcc & 0xff) - '0', b = int((fourcc >> 8) & 0xff) - '0';
    return a >= 0 && a <= 9 && b >= 0 && b <= 9 ? a * 10 + b : -1;
}

// A tag of four printable characters: the chunks around the frames carry
// nothing else, so zeros or noise there end the walk.
bool PrintableTag(uint32_t fourcc)
{
    for (int i = 0; i < 4; ++i) {
        const uint32_t c = (fourcc >> (8 * i)) & 0xff;
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// A tag the frames' list holds: a stream's data ("00dc", "00db", "01wb",
// palette changes "00pc", text "00tx"), a "rec " list, padding and the
// streams' index chunks ("ix00").
bool MoviTag(uint32_t fourcc)
{
    const uint32_t kind = fourcc >> 16;
    if (StreamOf(fourcc) >= 0)
        return kind == ('d' | 'c' << 8) || kind == ('d' | 'b' << 8) || kind == ('w' | 'b' << 8) ||
               kind == ('p' | 'c' << 8) || kind == ('t' | 'x' << 8);
    return fourcc == k_LIST || fourcc == FourCC("JUNK") ||
           ((fourcc & 0xffff) == ('i' | 'x' << 8) && StreamOf(fourcc >> 16) >= 0);
}

}  // namespace

// The file's chunk heads read a block at a time: a list of many small chunks
// costs one read for each block of them, not one for each chunk.
class MovieReader::BlockRead {
public:
    BlockRead(int fd, uint64_t fileEnd) : m_iFd(fd), m_ulFileEnd(fileEnd) {}
    // The n bytes (at most a block) at the offset, or null when the file
    // does not hold them.
    const unsigned char* At(uint64_t at, size_t n)
    {
        if (at >= m_ulStart && at + n <= m_ulStart + m_aBlock.size())
            return m_aBlock.data() + (at - m_ulStart);
        if (n > k_uBlock || at > m_ulFileEnd || n > m_ulFileEnd - at)
            return nullptr;
        m_aBlock.resize(size_t(std::min<uint64_t>(k_uBlock, m_ulFileEnd - at)));
        m_ulStart = at;
        if (!wholeio::Read(m_iFd, m_aBlock.data(), m_aBlock.size(), int64_t(at))) {
            m_aBlock.clear();
            return nullptr;
        }
        return m_aBlock.data();
    }

private:
    static constexpr size_t k_uBlock = 64 * 1024;
    int m_iFd;
    uint64_t m_ulFileEnd;
    uint64_t m_ulStart = 0;
    std::vector<unsigned char> m_aBlock;
};

// ---- Writer

bool MovieWriter::_Fail(const std::string& why)
{
    m_bFailed = true;
    m_strError = why;
    return false;
}

std::vector<unsigned char> MovieWriter::_Header() const
{
    const bool audio = m_Audio.sampleRate > 0;
    const uint32_t blockAlign = uint32_t(std::max(m_Audio.channels, 0)) * 2;
    const uint32_t frames = uint32_t(m_aImageChunks.size());
    Out o;
    o.U32(k_RIFF);
    o.U32(0);  // the data's end, filled in below (Finish adds the index)
    o.U32(k_AVI);
    size_t hdrl = o.Open(k_LIST);
    o.U32(k_hdrl);
    size_t avih = o.Open(FourCC("avih"));
    o.U32(m_Image.rate > 0 ? uint32_t(1000000.0 * m_Image.scale / m_Image.rate + 0.5) : 0);
    o.U32(0);  // max bytes a second
    o.U32(0);  // padding granularity
    o.U32(k_AVIF_HASINDEX);
    o.U32(frames);
    o.U32(0);  // initial frames
    o.U32(audio ? 2 : 1);
    o.U32(m_uLargestImage);
    o.U32(uint32_t(m_Image.width));
    o.U32(uint32_t(m_Image.height));
    for (int i = 0; i < 4; ++i)
        o.U32(0);
    o.Close(avih);

    size_t strl = o.Open(k_LIST);
    o.U32(k_strl);
    size_t strh = o.Open(k_strh);
    o.U32(k_vids);
    o.U32(k_MJPG);
    o.U32(0);  // flags
    o.U16(0);  // priority
    o.U16(0);  // language
    o.U32(0);  // initial frames
    o.U32(m_Image.scale);
    o.U32(m_Image.rate);
    o.U32(0);  // start
    o.U32(frames);
    o.U32(m_uLargestImage);
    o.U32(0xFFFFFFFFu);  // quality: the default
    o.U32(0);            // sample size: frames vary
    o.U16(0);
    o.U16(0);
    o.U16(uint32_t(m_Image.width));
    o.U16(uint32_t(m_Image.height));
    o.Close(strh);
    size_t strf = o.Open(k_strf);
    o.U32(40);
    o.U32(uint32_t(m_Image.width));
    o.U32(uint32_t(m_Image.height));
    o.U16(1);   // planes
    o.U16(24);  // bits a pixel
    o.U32(k_MJPG);
    o.U32(uint32_t(m_Image.width) * uint32_t(m_Image.height) * 3);
    for (int i = 0; i < 4; ++i)
        o.U32(0);
    o.Close(strf);
    o.Close(strl);

    if (audio) {
        strl = o.Open(k_LIST);
        o.U32(k_strl);
        strh = o.Open(k_strh);
        o.U32(k_auds);
        o.U32(0);
        o.U32(0);
        o.U16(0);
        o.U16(0);
        o.U32(0);
        o.U32(blockAlign);                                 // scale: one sample frame
        o.U32(uint32_t(m_Audio.sampleRate) * blockAlign);  // rate: bytes a second
        o.U32(0);
        o.U32(uint32_t(m_ulAudioFrames));
        o.U32(uint32_t(m_Audio.sampleRate) * blockAlign);
        o.U32(0xFFFFFFFFu);
        o.U32(blockAlign);
        for (int i = 0; i < 4; ++i)
            o.U16(0);
        o.Close(strh);
        strf = o.Open(k_strf);
        o.U16(1);  // PCM
        o.U16(uint32_t(m_Audio.channels));
        o.U32(uint32_t(m_Audio.sampleRate));
        o.U32(uint32_t(m_Audio.sampleRate) * blockAlign);
        o.U16(blockAlign);
        o.U16(16);
        o.U16(0);
        o.Close(strf);
        o.Close(strl);
    }
    o.Close(hdrl);
    size_t movi = o.Open(k_LIST);
    o.U32(k_movi);
    // The movi list runs to the index (or, before Finish, to the data's end).
    const uint64_t data = m_ulEnd > o.bytes.size() ? m_ulEnd - o.bytes.size() : 0;
    uint32_t moviSize = uint32_t(4 + data);
    const uint32_t riffSize = uint32_t(o.bytes.size() + data - 8);
    for (int i = 0; i < 4; ++i) {
        o.bytes[movi + i] = uint8_t(moviSize >> (8 * i));
        o.bytes[4 + i] = uint8_t(riffSize >> (8 * i));
    }
    return o.bytes;
}

bool MovieWriter::Begin(int fd, const ImageTrackFormat& image, const AudioTrackFormat& audio)
{
    m_iFd = fd;
    m_Image = image;
    m_Audio = audio;
    m_aImageChunks.clear();
    m_aAllChunks.clear();
    m_ulAudioFrames = 0;
    m_uLargestImage = 0;
    m_bFailed = false;
    m_strError.clear();
    if (fd < 0)
        return _Fail("no file");
    if (image.width <= 0 || image.height <= 0 || image.width > 0xffff || image.height > 0xffff || image.rate == 0 ||
        image.scale == 0)
        return _Fail("bad image track format");
    if (audio.sampleRate < 0 || audio.sampleRate > MovieReader::k_iMaxSampleRate ||
        (audio.sampleRate > 0 && (audio.channels <= 0 || audio.channels > MovieReader::k_iMaxChannels)))
        return _Fail("bad audio track format");
    if (ftruncate(fd, 0) != 0)
        return _Fail(std::string("ftruncate: ") + std::strerror(errno));
    m_ulEnd = 0;
    std::vector<unsigned char> header = _Header();
    m_uHeaderBytes = header.size();
    m_ulEnd = header.size();
    if (!wholeio::Write(fd, header.data(), header.size(), 0))
        return _Fail(std::string("write: ") + std::strerror(errno));
    return true;
}

bool MovieWriter::_Append(uint32_t fourcc, const void* data, size_t size)
{
    if (m_bFailed)
        return false;
    if (m_iFd < 0)
        return _Fail("not begun");
    const uint64_t padded = (uint64_t(size) + 1) & ~uint64_t(1);
    if (m_ulEnd + 8 + padded + 16 * (m_aAllChunks.size() + 1) + 8 > k_ulMaxFile)
        return _Fail("movie too large");
    unsigned char head[8];
    for (int i = 0; i < 4; ++i) {
        head[i] = uint8_t(fourcc >> (8 * i));
        head[4 + i] = uint8_t(uint32_t(size) >> (8 * i));
    }
    const uint64_t at = m_ulEnd;
    static const unsigned char pad = 0;
    if (!wholeio::Write(m_iFd, head, 8, int64_t(at)) || !wholeio::Write(m_iFd, data, size, int64_t(at + 8)) ||
        (padded != size && !wholeio::Write(m_iFd, &pad, 1, int64_t(at + 8 + size))))
        return _Fail(std::string("write: ") + std::strerror(errno));
    m_ulEnd = at + 8 + padded;
    m_aAllChunks.push_back(Chunk{fourcc, uint32_t(at - (m_uHeaderBytes - 4)), uint32_t(size)});
    return true;
}

bool MovieWriter::InsertImage(int index, const unsigned char* jpeg, size_t size)
{
    if (index != Frames()) {
        m_strError = "frames are inserted in order";
        return false;
    }
    if (!_Append(k_00dc, jpeg, size))
        return false;
    m_aImageChunks.push_back(m_aAllChunks.back());
    m_uLargestImage = std::max(m_uLargestImage, uint32_t(size));
    return true;
}

bool MovieWriter::WriteAudio(const int16_t* samples, size_t frames)
{
    if (m_Audio.sampleRate <= 0)
        return _Fail("no audio track");
    const size_t count = frames * size_t(m_Audio.channels);
    std::vector<unsigned char> bytes(count * 2);
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = uint8_t(uint16_t(samples[i]));
        bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    if (!_Append(k_01wb, bytes.data(), bytes.size()))
        return false;
    m_ulAudioFrames += frames;
    return true;
}

bool MovieWriter::Finish()
{
    if (m_bFailed || m_iFd < 0)
        return false;
    Out index;
    size_t idx1 = index.Open(FourCC("idx1"));
    for (const Chunk& c : m_aAllChunks) {
        index.U32(c.fourcc);
        index.U32(k_AVIIF_KEYFRAME);
        index.U32(c.offset);
        index.U32(c.size);
    }
    index.Close(idx1);
    const uint64_t dataEnd = m_ulEnd;
    if (!wholeio::Write(m_iFd, index.bytes.data(), index.bytes.size(), int64_t(dataEnd)))
        return _Fail(std::string("write: ") + std::strerror(errno));
    std::vector<unsigned char> header = _Header();
    const uint32_t riffSize = uint32_t(dataEnd + index.bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        header[4 + i] = uint8_t(riffSize >> (8 * i));
    if (header.size() != m_uHeaderBytes || !wholeio::Write(m_iFd, header.data(), header.size(), int64_t(0)))
        return _Fail(std::string("write: ") + std::strerror(errno));
    m_ulEnd = dataEnd + index.bytes.size();
    return true;
}

// ---- Reader

MovieReader::~MovieReader() { Close(); }

void MovieReader::Close()
{
    if (m_iFd >= 0)
        close(m_iFd);
    m_iFd = -1;
}

bool MovieReader::_Fail(const std::string& why)
{
    m_strError = why;
    Close();
    return false;
}

bool MovieReader::Open(int fd)
{
    const int iOpenError = errno;
    Close();
    m_Image = ImageTrackFormat{};
    m_Audio = AudioTrackFormat{};
    m_strCompression.clear();
    m_iImageStream = m_iAudioStream = -1;
    m_llAudioFrames = 0;
    m_aImage.clear();
    m_iImageFrames = 0;
    m_ulImageLength = 0;
    m_aAudio.clear();
    m_strError.clear();
    m_iFd = fd;
    if (m_iFd < 0)
        return _Fail(std::string("open: ") + std::strerror(iOpenError));
    struct stat st {};
    if (fstat(m_iFd, &st) != 0 || !S_ISREG(st.st_mode))
        return _Fail("not a file");
    const uint64_t fileEnd = uint64_t(st.st_size);
    BlockRead file(m_iFd, fileEnd);
    // The first RIFF holds the headers; RIFF AVIX lists after it carry more data.
    uint64_t at = 0;
    bool first = true;
    while (at + 12 <= fileEnd) {
        const unsigned char* head = file.At(at, 12);
        if (head == nullptr)
            break;
        const uint64_t end = std::min<uint64_t>(fileEnd, at + 8 + Le32(head + 4));
        if (Le32(head) != k_RIFF || Le32(head + 8) != (first ? k_AVI : k_AVIX)) {
            if (first)
                return _Fail("not an AVI file");
            break;
        }
        for (uint64_t p = at + 12; p + 8 <= end;) {
            const unsigned char* ch = file.At(p, 8);
            // What is not a chunk (a zeroed or cut tail) ends the file.
            if (ch == nullptr || !PrintableTag(Le32(ch)))
                break;
            const uint32_t id = Le32(ch), size = Le32(ch + 4);
            const uint64_t next = p + 8 + ((uint64_t(size) + 1) & ~uint64_t(1));
            const unsigned char* kind = id == k_LIST && p + 12 <= end ? file.At(p + 8, 4) : nullptr;
            if (kind != nullptr) {
                const uint64_t listEnd = std::min(end, p + 8 + size);
                if (Le32(kind) == k_hdrl && first && !_ReadHeaderList(file, p + 12, listEnd))
                    return false;
                if (Le32(kind) == k_movi && !_ScanMovi(file, p + 12, listEnd))
                    return false;
            }
            p = next;
        }
        first = false;
        at = (end + 1) & ~uint64_t(1);
    }
    if (m_iImageStream < 0)
        return _Fail("no image track");
    return true;
}

bool MovieReader::_ReadHeaderList(BlockRead& file, uint64_t at, uint64_t end)
{
    int stream = 0;
    for (uint64_t p = at; p + 12 <= end;) {
        const unsigned char* ch = file.At(p, 12);
        if (ch == nullptr)
            return _Fail("short header");
        if (!PrintableTag(Le32(ch)))
            break;
        const uint32_t size = Le32(ch + 4);
        const uint64_t next = p + 8 + ((uint64_t(size) + 1) & ~uint64_t(1));
        if (Le32(ch) != k_LIST || Le32(ch + 8) != k_strl) {
            p = next;
            continue;
        }
        // One stream: its header, then its format.
        const uint64_t listEnd = std::min(end, p + 8 + size);
        uint32_t type = 0, handler = 0, scale = 0, rate = 0, length = 0;
        for (uint64_t q = p + 12; q + 8 <= listEnd;) {
            const unsigned char* h = file.At(q, 8);
            if (h == nullptr)
                return _Fail("short header");
            if (!PrintableTag(Le32(h)))
                break;
            const uint32_t id = Le32(h), n = Le32(h + 4);
            const size_t bodySize = std::min<uint32_t>(n, 256);
            const unsigned char* bodyAt = file.At(q + 8, bodySize);
            if (bodyAt == nullptr)
                return _Fail("short header");
            const std::vector<unsigned char> body(bodyAt, bodyAt + bodySize);
            if (id == k_strh && body.size() >= 32) {
                type = Le32(&body[0]);
                handler = Le32(&body[4]);
                scale = Le32(&body[20]);
                rate = Le32(&body[24]);
                length = body.size() >= 36 ? Le32(&body[32]) : 0;
            } else if (id == k_strf && type == k_vids && m_iImageStream < 0 && body.size() >= 20) {
                m_iImageStream = stream;
                m_Image.width = int(int32_t(Le32(&body[4])));
                // A negative height marks rows stored top first; -2^31 has no
                // positive int and is refused with the other sizes.
                const int64_t height = std::abs(int64_t(int32_t(Le32(&body[8]))));
                m_Image.height = height > INT32_MAX ? -1 : int(height);
                m_Image.rate = rate;
                m_Image.scale = scale;
                m_ulImageLength = length;
                uint32_t codec = Le32(&body[16]);
                if (codec == 0)
                    codec = handler;
                char name[5] = {char(codec), char(codec >> 8), char(codec >> 16), char(codec >> 24), 0};
                m_strCompression =
                    codec == k_MJPG || codec == FourCC("mjpg") || codec == FourCC("AVRn") || codec == FourCC("JPEG")
                        ? "JPEG"
                        : name;
            } else if (id == k_strf && type == k_auds && m_iAudioStream < 0 && body.size() >= 16) {
                // Only 16-bit PCM is played; other audio is left out.
                if ((Le16(&body[0]) == 1 || Le16(&body[0]) == 0xFFFE) && Le16(&body[14]) == 16 && Le16(&body[2]) > 0 &&
                    Le32(&body[4]) > 0) {
                    m_iAudioStream = stream;
                    m_Audio.channels = Le16(&body[2]);
                    m_Audio.sampleRate = int(std::min<uint32_t>(Le32(&body[4]), uint32_t(INT32_MAX)));
                }
            }
            q += 8 + ((uint64_t(n) + 1) & ~uint64_t(1));
        }
        ++stream;
        p = next;
    }
    return _CheckHeader();
}

bool MovieReader::_CheckHeader()
{
    if (m_iImageStream < 0)
        return true;
    if (m_Image.width <= 0 || m_Image.height <= 0)
        return _Fail("bad image track header");
    // A frame size beyond the largest picture the unit handles is a corrupt
    // header: its frames would hold a decoder for minutes. Motion-JPEG frames
    // are decoded at a reduced size where they are larger than the frame
    // they are shown in, so they are held to the limit at the largest
    // reduction.
    const int64_t reduction = m_strCompression == "JPEG" ? imagesize::k_lMaxReduction : 1;
    if (imagesize::ReducedPictureBytes(m_Image.width, m_Image.height, 4, reduction) < 0)
        return _Fail("image track frame size beyond the largest picture");
    // The time scale is an int of the player's, and the frame rate gives
    // the time of each frame.
    const bool bCounts = m_Image.rate > 0 && m_Image.scale > 0 && m_Image.rate <= uint32_t(INT32_MAX) &&
                         m_Image.scale <= uint32_t(INT32_MAX);
    const double frameRate = bCounts ? double(m_Image.rate) / m_Image.scale : 0;
    if (!bCounts || frameRate < k_dMinFrameRate || frameRate > k_dMaxFrameRate)
        return _Fail("image track rate " + std::to_string(m_Image.rate) + " over scale " +
                     std::to_string(m_Image.scale) + " is no frame rate of a movie");
    if (m_iAudioStream >= 0 && (m_Audio.channels > k_iMaxChannels || m_Audio.sampleRate > k_iMaxSampleRate))
        return _Fail("audio track of " + std::to_string(m_Audio.channels) + " channels at " +
                     std::to_string(m_Audio.sampleRate) + " samples a second is beyond a movie's sound");
    return true;
}

bool MovieReader::_ScanMovi(BlockRead& file, uint64_t at, uint64_t end)
{
    // The "rec " lists the scan is inside, the "movi" list first: where each
    // ends, and where the list around it goes on after it.
    struct List {
        uint64_t end;
        uint64_t next;
    };
    std::vector<List> lists{{end, end}};
    uint64_t p = at;
    while (!lists.empty()) {
        const List list = lists.back();
        const unsigned char* h = p + 8 <= list.end ? file.At(p, 12 <= list.end - p ? 12 : 8) : nullptr;
        // What follows the last whole chunk is no chunk of the list: a tag
        // the list never holds (a zeroed tail, noise) ends the frames.
        if (h != nullptr && !MoviTag(Le32(h)))
            break;
        const uint32_t id = h != nullptr ? Le32(h) : 0, size = h != nullptr ? Le32(h + 4) : 0;
        // A list read to its end, or a chunk cut off (the list ends before
        // it): the list around goes on.
        if (h == nullptr || !ClaimFits(size, 1, list.end - (p + 8))) {
            lists.pop_back();
            p = list.next;
            continue;
        }
        const uint64_t next = p + 8 + ((uint64_t(size) + 1) & ~uint64_t(1));
        if (id == k_LIST && size >= 4 && p + 12 <= list.end && Le32(h + 8) == k_rec) {
            if (lists.size() > size_t(k_iMaxListDepth))
                return _Fail("\"rec \" lists nested deeper than " + std::to_string(k_iMaxListDepth));
            lists.push_back(List{p + 8 + size, next});
            p += 12;
            continue;
        }
        const int stream = StreamOf(id);
        const uint32_t kind = id >> 16;
        if (stream >= 0 && stream == m_iImageStream && (kind == ('d' | 'c' << 8) || kind == ('d' | 'b' << 8))) {
            _AddImageChunk(p + 8, size);
        } else if (size > 0 && stream >= 0 && stream == m_iAudioStream && kind == ('w' | 'b' << 8)) {
            // A sound chunk of no bytes holds no sound.
            m_aAudio.push_back(Chunk{p + 8, size, m_llAudioFrames});
            m_llAudioFrames += size / (2 * uint32_t(m_Audio.channels));
        }
        p = next;
    }
    return true;
}

void MovieReader::_AddImageChunk(uint64_t offset, uint32_t size)
{
    if (m_iImageFrames == INT32_MAX)
        return;
    if (size > 0) {
        m_aImage.push_back(Chunk{offset, size, m_iImageFrames++});
        return;
    }
    // A chunk of no bytes repeats the frame before it, as players show it.
    // It costs no entry: the frame before shows one frame longer. Such
    // frames count only while the track's header says more frames follow,
    // so no run of empty chunks makes the movie longer than its header.
    if (!m_aImage.empty() && uint64_t(m_iImageFrames) < m_ulImageLength)
        ++m_iImageFrames;
}

const MovieReader::Chunk* MovieReader::_ImageChunk(int index) const
{
    if (index < 0 || index >= Frames())
        return nullptr;
    // The last chunk that begins at or before the frame shows it.
    auto it = std::upper_bound(m_aImage.begin(), m_aImage.end(), int64_t(index),
                               [](int64_t f, const Chunk& c) { return f < c.first; });
    return it == m_aImage.begin() ? nullptr : &*(it - 1);
}

bool MovieReader::FrameSize(int index, size_t& size) const
{
    const Chunk* chunk = _ImageChunk(index);
    if (chunk == nullptr)
        return false;
    size = chunk->size;
    return true;
}

bool MovieReader::ReadFrame(int index, unsigned char* buffer, size_t capacity, size_t& size) const
{
    const Chunk* chunk = _ImageChunk(index);
    if (chunk == nullptr || m_iFd < 0)
        return false;
    size = chunk->size;
    if (size > capacity)
        return false;
    return wholeio::Read(m_iFd, buffer, size, int64_t(chunk->offset));
}

int64_t MovieReader::ReadAudio(int64_t start, int64_t frames, int16_t* samples) const
{
    if (m_iFd < 0 || !HasAudio() || start < 0 || frames <= 0)
        return 0;
    const int channels = m_Audio.channels;
    auto it = std::upper_bound(m_aAudio.begin(), m_aAudio.end(), start,
                               [](int64_t f, const Chunk& c) { return f < c.first; });
    if (it == m_aAudio.begin())
        return 0;
    --it;
    int64_t done = 0;
    std::vector<unsigned char> bytes;
    for (; it != m_aAudio.end() && done < frames; ++it) {
        const int64_t inChunk = it->size / (2 * channels);
        const int64_t from = start + done - it->first;
        if (from >= inChunk)
            continue;
        const int64_t take = std::min(inChunk - from, frames - done);
        bytes.resize(size_t(take) * size_t(channels) * 2);
        if (!wholeio::Read(m_iFd, bytes.data(), bytes.size(),
                           int64_t(it->offset + uint64_t(from) * uint64_t(channels) * 2)))
            break;
        int16_t* out = samples + done * channels;
        for (size_t i = 0; i < bytes.size() / 2; ++i)
            out[i] = int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
        done += take;
    }
    return done;
}

}  // namespace vek::movie
