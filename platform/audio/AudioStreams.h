// The input and output of the audio device, chosen by VEK_AUDIO_IN and
// VEK_AUDIO_OUT (see AudioLibrary.h); audio files through libaudiofile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vek::audio {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // The stereo frames from device frame first on (frames x 2 samples).
    virtual void Fill(long long first, int16_t* samples, int frames) = 0;

    // The source a setting names (empty: the tone); null with a message in
    // error when the setting is bad or its file cannot be used.
    static std::unique_ptr<AudioSource> FromSetting(const std::string& setting, std::string& error);
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // The next stereo frames played.
    virtual void Write(const int16_t* samples, int frames) = 0;
    // Brings the file's header up to what has been written.
    virtual void Sync() = 0;

    // The sink a setting names (empty: none); null with a message in error
    // when the setting is bad or its file cannot be made.
    static std::unique_ptr<AudioSink> FromSetting(const std::string& setting, std::string& error);
};

}  // namespace vek::audio
