// The engine's movie files: AVI with one Motion-JPEG image track and at most
// one 16-bit PCM audio track, written and read without any outside library
// so that ffmpeg and ffprobe read what we write and we read what they write.
//
// The image track's time base is a rate over a scale (the engine writes
// 2997 over 100: 29.97 frames a second); each frame is one chunk of a
// complete JPEG picture. Audio is little-endian signed 16-bit samples,
// channels interleaved.
//
// Nothing here throws: every call answers false (with the reason in Error())
// when it could not do its work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vek::movie {

struct ImageTrackFormat {
    int width = 0;
    int height = 0;
    uint32_t rate = 2997;  // time units a second
    uint32_t scale = 100;  // time units a frame
};

struct AudioTrackFormat {
    int sampleRate = 0;  // 0: no audio track
    int channels = 0;
};

// Writes a movie onto a descriptor the caller opened (and closes): frames and
// audio blocks are appended as they come; Finish writes the index and the
// final header sizes. A file that was not finished has no index and a header
// that counts no frames: it is not a movie anyone plays.
class MovieWriter {
public:
    MovieWriter() = default;
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Writes the provisional header at the start of fd (which it empties).
    bool Begin(int fd, const ImageTrackFormat& image, const AudioTrackFormat& audio);
    // Appends the picture of frame index, which must be the next frame.
    bool InsertImage(int index, const unsigned char* jpeg, size_t size);
    // Appends frames sample frames of audio.
    bool WriteAudio(const int16_t* samples, size_t frames);
    // Writes the index and the final header; the descriptor stays open.
    bool Finish();

    int Frames() const { return static_cast<int>(m_aImageChunks.size()); }
    const std::string& Error() const { return m_strError; }

private:
    struct Chunk {
        uint32_t fourcc;
        uint32_t offset;  // from the "movi" word
        uint32_t size;
    };
    bool _Append(uint32_t fourcc, const void* data, size_t size);
    bool _Fail(const std::string& why);
    std::vector<unsigned char> _Header() const;

    int m_iFd = -1;
    ImageTrackFormat m_Image;
    AudioTrackFormat m_Audio;
    size_t m_uHeaderBytes = 0;  // up to and including the "movi" word
    uint64_t m_ulEnd = 0;       // end of the data written so far
    uint32_t m_uLargestImage = 0;
    uint64_t m_ulAudioFrames = 0;
    std::vector<Chunk> m_aImageChunks;
    std::vector<Chunk> m_aAllChunks;
    bool m_bFailed = false;
    std::string m_strError;
};

// Reads a movie: the image track's frames by number, the audio by sample
// frame. The file stays open until Close or destruction.
//
// A header the unit's movies cannot hold is refused at open: a frame size
// beyond the largest picture, a frame rate or time scale that is no positive
// 31-bit number or a frame rate outside k_dMinFrameRate to k_dMaxFrameRate,
// PCM of more than k_iMaxChannels channels or more than k_iMaxSampleRate
// samples a second, "rec " lists nested deeper than k_iMaxListDepth.
class MovieReader {
public:
    MovieReader() = default;
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    static constexpr double k_dMinFrameRate = 1;
    static constexpr double k_dMaxFrameRate = 240;
    static constexpr int k_iMaxChannels = 8;
    static constexpr int k_iMaxSampleRate = 192000;
    static constexpr int k_iMaxListDepth = 8;

    // Reads the movie on fd, which the reader takes over (and closes): the
    // caller opens the file, so that a name from outside is opened as such.
    // A negative fd is an open that failed: errno gives the reason.
    bool Open(int fd);
    void Close();

    const ImageTrackFormat& Image() const { return m_Image; }
    // The image track's compression: "JPEG" for Motion-JPEG, else the
    // four characters of the file's codec.
    const std::string& Compression() const { return m_strCompression; }
    // Frames of the image track: one for each chunk of the track, a chunk
    // of no bytes repeating the frame before it while the track's header
    // counts more frames.
    int Frames() const { return m_iImageFrames; }
    bool HasAudio() const { return m_Audio.sampleRate > 0; }
    const AudioTrackFormat& Audio() const { return m_Audio; }
    int64_t AudioFrames() const { return m_llAudioFrames; }

    // Bytes of frame index's picture; false for a frame the track lacks.
    bool FrameSize(int index, size_t& size) const;
    // Reads the picture of frame index into buffer (capacity bytes at
    // most); false when it is larger or cannot be read.
    bool ReadFrame(int index, unsigned char* buffer, size_t capacity, size_t& size) const;
    // Reads up to frames sample frames from start; the number read.
    int64_t ReadAudio(int64_t start, int64_t frames, int16_t* samples) const;

    const std::string& Error() const { return m_strError; }

private:
    struct Chunk {
        uint64_t offset;  // of the data in the file
        uint32_t size;
        int64_t first;  // the first frame it shows (audio: the first sample frame it holds)
    };
    class BlockRead;
    bool _Fail(const std::string& why);
    bool _ReadHeaderList(BlockRead& file, uint64_t at, uint64_t end);
    bool _CheckHeader();
    bool _ScanMovi(BlockRead& file, uint64_t at, uint64_t end);
    // Counts an image chunk of the frames' list: a new entry for one with
    // bytes, one more frame of the entry before for one without.
    void _AddImageChunk(uint64_t offset, uint32_t size);
    // The entry that shows frame index; null outside the track.
    const Chunk* _ImageChunk(int index) const;

    int m_iFd = -1;
    ImageTrackFormat m_Image;
    AudioTrackFormat m_Audio;
    std::string m_strCompression;
    int m_iImageStream = -1;
    int m_iAudioStream = -1;
    int64_t m_llAudioFrames = 0;
    std::vector<Chunk> m_aImage;
    int m_iImageFrames = 0;
    // The frames the image track's header counts (0: none said).
    uint64_t m_ulImageLength = 0;
    std::vector<Chunk> m_aAudio;
    std::string m_strError;
};

}  // namespace vek::movie
