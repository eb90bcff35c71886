/*
 * Turns a textual setting into the object that supplies the device's input samples or takes its
 * output samples. The two FromSetting functions pick the kind, and the WAV kinds first open their
 * file and report a failure through the error string. The sources keep no play position: each Fill
 * works its samples out from the device frame number alone, so any range can be asked for, in any
 * order. The sinks instead take frames in sequence.
 */
#include "platform/audio/AudioStreams.h"

#include "platform/media/MediaClock.h"

#include <audiofile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vek::audio {
namespace {

// The audio file library's last complaint while a file is being opened: it
// goes into our own message rather than to standard error.
thread_local std::string t_FileError;

void KeepFileError(long, const char* text) { t_FileError = text != nullptr ? text : ""; }

// The file library's error handler swapped for KeepFileError for a scope.
class FileErrors {
public:
    // Must exist before the file is opened, since the library reports through its handler during
    // that call. Clearing the text keeps an earlier file's complaint out of this message.
    FileErrors() : m_Previous(afSetErrorHandler(KeepFileError)) { t_FileError.clear(); }
    ~FileErrors() { afSetErrorHandler(m_Previous); }
    // ": " and the library's text, or nothing.
    static std::string Why() { return t_FileError.empty() ? "" : ": " + t_FileError; }

private:
    AFerrfunc m_Previous;
};

class Silence : public AudioSource {
public:
    void Fill(long long, int16_t* samples, int frames) override
    {
        std::fill(samples, samples + 2 * frames, int16_t{0});
    }
};

// 1 kHz at -18 dBFS on both channels, its phase from the frame number.
class Tone : public AudioSource {
public:
    void Fill(long long first, int16_t* samples, int frames) override
    {
        const double k_dAmplitude = 32767.0 * std::pow(10.0, -18.0 / 20.0);
        for (int i = 0; i < frames; ++i) {
            // The phase is reduced in whole numbers before the sine, so it does not lose precision
            // as frame numbers grow. The tone repeats every 441 frames: 441 * 1000 is exactly 10 *
            // 44100.
            long long cycle = vek::media::LoopPlace((first + i) * 1000, vek::media::k_iAudioRate);
            auto v = static_cast<int16_t>(std::lround(
                k_dAmplitude * std::sin(2.0 * M_PI * static_cast<double>(cycle) / vek::media::k_iAudioRate)));
            samples[2 * i] = v;
            samples[2 * i + 1] = v;
        }
    }
};

class Timecode : public AudioSource {
public:
    void Fill(long long first, int16_t* samples, int frames) override
    {
        for (int i = 0; i < frames; ++i) {
            auto video = static_cast<uint32_t>(vek::media::VideoFrameOfAudioFrame(first + i));
            // Frame 70000 is 0x11170, so left gets 1 and right 0x1170 (4464). Halves above 0x7FFF
            // come out as negative samples, so a reader must go back through uint16_t before
            // joining them.
            samples[2 * i] = static_cast<int16_t>(static_cast<uint16_t>(video >> 16));
            samples[2 * i + 1] = static_cast<int16_t>(static_cast<uint16_t>(video & 0xFFFFu));
        }
    }
};

// A file's frames in memory, frame f of the device from its place in a loop
// of the file's length (frames before the epoch too).
class WavLoop : public AudioSource {
public:
    explicit WavLoop(std::vector<int16_t> samples) : m_Samples(std::move(samples)) {}

    void Fill(long long first, int16_t* samples, int frames) override
    {
        auto length = static_cast<long long>(m_Samples.size() / 2);
        for (int i = 0; i < frames; ++i) {
            // With 1000 frames loaded, device frame -2500 falls on place 500, which is samples
            // 1000 and 1001.
            size_t at = static_cast<size_t>(vek::media::LoopPlace(first + i, length)) * 2;
            samples[2 * i] = m_Samples[at];
            samples[2 * i + 1] = m_Samples[at + 1];
        }
    }

private:
    // Interleaved left and right, and never empty: Fill uses its length as the loop length, and
    // ReadWav refuses a file that gives no frames.
    std::vector<int16_t> m_Samples;
};

// The error string doubles as the failure flag at the end, so it must be empty on entry or even a
// good file yields null.
std::unique_ptr<AudioSource> ReadWav(const std::string& path, std::string& error)
{
    FileErrors errors;
    AFfilehandle file = afOpenFile(path.c_str(), "r", nullptr);
    if (file == AF_NULL_FILEHANDLE) {
        error = "cannot read \"" + path + "\" as an audio file" + FileErrors::Why();
        return nullptr;
    }
    double rate = afGetRate(file, AF_DEFAULT_TRACK);
    AFframecount frames = afGetFrameCount(file, AF_DEFAULT_TRACK);
    std::vector<int16_t> samples;
    if (rate != vek::media::k_iAudioRate) {
        error = "\"" + path + "\" is not at 44100 frames a second";
    } else if (frames <= 0) {
        // The virtual format is what the library hands over in memory, so files of other widths,
        // or mono ones, are converted while being read.
        error = "\"" + path + "\" holds no audio";
    } else if (afSetVirtualSampleFormat(file, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, 16) != 0 ||
               afSetVirtualChannels(file, AF_DEFAULT_TRACK, 2) != 0 ||
               afSetVirtualByteOrder(file, AF_DEFAULT_TRACK, AF_BYTEORDER_LITTLEENDIAN) != 0) {
        error = "cannot read \"" + path + "\" as 16-bit stereo";
    } else {
        samples.resize(static_cast<size_t>(frames) * 2);
        AFframecount got = afReadFrames(file, AF_DEFAULT_TRACK, samples.data(), static_cast<int>(frames));
        if (got <= 0)
            error = "cannot read the frames of \"" + path + "\"";
        // After a short read the loop covers only the frames that came: 990 of 1000 leave 1980
        // samples, with no silent tail.
        samples.resize(static_cast<size_t>(got > 0 ? got : 0) * 2);
    }
    // Closed ahead of the error check so that refused files release their handle too.
    afCloseFile(file);
    if (!error.empty())
        return nullptr;
    return std::make_unique<WavLoop>(std::move(samples));
}

class NullSink : public AudioSink {
public:
    void Write(const int16_t*, int) override {}
    void Sync() override {}
};

class WavSink : public AudioSink {
public:
    explicit WavSink(AFfilehandle file) : m_File(file) {}
    // The sink owns the handle from construction on.
    ~WavSink() override { afCloseFile(m_File); }

    void Write(const int16_t* samples, int frames) override
    {
        afWriteFrames(m_File, AF_DEFAULT_TRACK, samples, frames);
    }
    void Sync() override { afSyncFile(m_File); }

private:
    AFfilehandle m_File;
};

std::unique_ptr<AudioSink> MakeWav(const std::string& path, std::string& error)
{
    FileErrors errors;
    AFfilesetup setup = afNewFileSetup();
    afInitFileFormat(setup, AF_FILE_WAVE);
    afInitChannels(setup, AF_DEFAULT_TRACK, 2);
    afInitSampleFormat(setup, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, 16);
    afInitRate(setup, AF_DEFAULT_TRACK, vek::media::k_iAudioRate);
    AFfilehandle file = afOpenFile(path.c_str(), "w", setup);
    // The setup is needed only for the open, so it is freed before the result is checked, which
    // covers both outcomes.
    afFreeFileSetup(setup);
    if (file == AF_NULL_FILEHANDLE) {
        error = "cannot make \"" + path + "\"" + FileErrors::Why();
        return nullptr;
    }
    // Describes the samples passed to Write.
    afSetVirtualByteOrder(file, AF_DEFAULT_TRACK, AF_BYTEORDER_LITTLEENDIAN);
    return std::make_unique<WavSink>(file);
}

}  // namespace

std::unique_ptr<AudioSource> AudioSource::FromSetting(const std::string& setting, std::string& error)
{
    if (setting.empty() || setting == "tone")
        return std::make_unique<Tone>();
    if (setting == "silence")
        return std::make_unique<Silence>();
    if (setting == "timecode")
        return std::make_unique<Timecode>();
    // A bare "wav:" without a file name falls through to the unknown-setting error.
    if (setting.compare(0, 4, "wav:") == 0 && setting.size() > 4)
        return ReadWav(setting.substr(4), error);
    error = "unknown audio input \"" + setting + "\" (silence, tone, timecode, wav:FILE or none)";
    return nullptr;
}

std::unique_ptr<AudioSink> AudioSink::FromSetting(const std::string& setting, std::string& error)
{
    if (setting.empty() || setting == "null")
        return std::make_unique<NullSink>();
    if (setting.compare(0, 4, "wav:") == 0 && setting.size() > 4)
        return MakeWav(setting.substr(4), error);
    error = "unknown audio output \"" + setting + "\" (wav:FILE, null or none)";
    return nullptr;
}

}  // namespace vek::audio
