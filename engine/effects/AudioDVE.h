// The sound effects: AudioDVE loops a stereo sound file through a port of
// its own while a stretch of the product runs; AutomatedAudioDVE plays a
// page's narration once through one mono port shared by all such effects
// and has the frame loop silence the live audio meanwhile. Both keep their
// port's queue topped up once per field and draw nothing.
#pragma once

#include "engine/render/DVEObject.h"
#include "platform/audio/AudioLibrary.h"

#include <audiofile.h>

#include <cstdint>
#include <memory>

// The frame loop's transfer size in sample frames: the fill level of the
// effects' ports.
inline constexpr int k_iAudioFramesPerTrans = 1480;

// While 1, the frame loop sends silence in place of the live input audio.
extern int _AutomatedAudio;

class AudioDVE : public DVEObject {
public:
    AudioDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~AudioDVE() override;
    // Reads the sound whole: 0, or -1 when it cannot be read or is not
    // sampled at 44,100 Hz.
    int LoadAudioSamples();
    // Sets the output device to 44,100 Hz and opens the port: 0 or -1.
    int OpenAudioPort();
    // Starts one more run of the sound while repeats are left.
    void ResetAudio();
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;

    ALconfig config = nullptr;
    ALport port = nullptr;
    AFfilehandle file = AF_NULL_FILEHANDLE;
    int32_t nowplaying = 1;
    // The sound, then k_iAudioFramesPerTrans frames of its loop continuation.
    std::unique_ptr<int16_t[]> m_Sound;
    int16_t* soundstart = nullptr;
    int16_t* soundptr = nullptr;
    int16_t* soundend = nullptr;
    char filename[256] = {};
    int32_t count = 0;
    int32_t framestilend = 1;
    float m_RepeatCount = 0;
    int32_t m_RepeatsPlayed = 0;
    int32_t m_Begin_Frame = 0;

private:
    void _OpenPort();
    void _PrintDevice();
};

class AutomatedAudioDVE : public DVEObject {
public:
    AutomatedAudioDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin,
                      int LayerEnd);
    ~AutomatedAudioDVE() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;

    // The mono port of every automated sound, and how many effects use it.
    static ALport _alPort;
    static int32_t _portOpenCount;

    std::unique_ptr<int16_t[]> m_Samples;
    int32_t m_LayerBegin = 0, m_LayerEnd = 0;
    int32_t m_FramesWritten = 0;
    int32_t m_FrameCount = 0;

private:
    void _openAudioPort();
    void _loadAudioFile(const char* name);
};
