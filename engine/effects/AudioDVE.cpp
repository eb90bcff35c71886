#include "engine/effects/AudioDVE.h"

#include "engine/render/EventList.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/difaccess/DIFAccess.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

int _AutomatedAudio = 0;

ALport AutomatedAudioDVE::_alPort = nullptr;
int32_t AutomatedAudioDVE::_portOpenCount = 0;

namespace {

constexpr double k_dRate = 44100.0;

// Opens an audio file for reading as 16-bit samples of the given channels;
// refuses one that is not sampled at 44,100 Hz.
AFfilehandle OpenSound(AFfilehandle file, int channels)
{
    if (file == AF_NULL_FILEHANDLE)
        return AF_NULL_FILEHANDLE;
    if (afGetRate(file, AF_DEFAULT_TRACK) != k_dRate) {
        printf("File is not sampled at 44.1kHz!\n");
        afCloseFile(file);
        return AF_NULL_FILEHANDLE;
    }
    afSetVirtualSampleFormat(file, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, 16);
    afSetVirtualChannels(file, AF_DEFAULT_TRACK, channels);
    return file;
}

}  // namespace

// Looped sound.

AudioDVE::AudioDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : DVEObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd), m_RepeatCount(DVEDef.BandMapDef.fStepCnt),
      m_Begin_Frame(LayerBegin)
{
    snprintf(filename, sizeof filename, "%s", DVEDef.FileName);
    m_DVE_End = DVEDef.InLayerEnd;
    _OpenPort();
    _PrintDevice();
    if (LoadAudioSamples() != 0)
        printf("AUDIO DVE FAILED TO LoadAudioSamples\n");
}

AudioDVE::~AudioDVE()
{
    if (port != nullptr)
        alClosePort(port);
    if (file != AF_NULL_FILEHANDLE)
        afCloseFile(file);
}

void AudioDVE::_OpenPort()
{
    config = alNewConfig();
    if (config == nullptr) {
        fprintf(stderr, "alNewConfig failed: %s\n", alGetErrorString(oserror()));
        return;
    }
    alSetChannels(config, 2);
    alSetWidth(config, AL_SAMPLE_16);
    port = alOpenPort("warningport", "w", config);
    if (port == nullptr)
        fprintf(stderr, "alOpenPort failed: %s\n", alGetErrorString(oserror()));
    alFreeConfig(config);
    config = nullptr;
}

// The default output's name and rate; this audio system reports no gains.
void AudioDVE::_PrintDevice()
{
    ALpv pv[1];
    pv[0].param = AL_RATE;
    if (alGetParams(AL_DEFAULT_OUTPUT, pv, 1) < 0 || pv[0].sizeOut < 0) {
        printf("alGetParams failed: %s\n", alGetErrorString(oserror()));
        return;
    }
    printf("name is %s, rate is %lf\n", "A3.AnalogOut", alFixedToDouble(pv[0].value.ll));
}

int AudioDVE::OpenAudioPort()
{
    ALpv pv[1];
    pv[0].param = AL_RATE;
    if (alGetParams(AL_DEFAULT_OUTPUT, pv, 1) < 0) {
        printf("alGetParams failed: %s\n", alGetErrorString(oserror()));
        return -1;
    }
    pv[0].value.ll = alDoubleToFixed(k_dRate);
    alSetParams(AL_DEFAULT_OUTPUT, pv, 1);
    if (port != nullptr)
        alClosePort(port);
    port = nullptr;
    _OpenPort();
    return port != nullptr ? 0 : -1;
}

int AudioDVE::LoadAudioSamples()
{
    // A sound named by a style record, checked for reading under its row:
    // only a plain file inside the root is read.
    const int fd = vek::OpenRecordFile<vek::PathRecordId::StyleFile>(filename, O_RDONLY);
    if (fd < 0) {
        printf("couldn't open file %s\n", filename);
        return -1;
    }
    // The audio file library owns the descriptor from here on: it closes it
    // when it cannot read the file, and with the handle. Closing it here as
    // well could close another thread's file that took the number meanwhile.
    file = OpenSound(afOpenFD(fd, "r", AF_NULL_FILESETUP), 2);
    if (file == AF_NULL_FILEHANDLE)
        return -1;
    const AFframecount frames = afGetFrameCount(file, AF_DEFAULT_TRACK);
    printf("Frames in file: %i\n", static_cast<int>(frames));
    printf("Samples in file: %i\n", static_cast<int>(frames * 2));
    // A sound of no frames, or one that cannot be read whole, leaves the
    // effect silent.
    if (frames <= 0 || frames > (1 << 28))
        return -1;
    m_Sound.reset(new (std::nothrow) int16_t[static_cast<size_t>(frames + k_iAudioFramesPerTrans) * 2]);
    if (m_Sound == nullptr)
        return -1;
    const int read = afReadFrames(file, AF_DEFAULT_TRACK, m_Sound.get(), static_cast<int>(frames));
    if (read != frames) {
        printf("couldn't read file %s\n", filename);
        m_Sound.reset();
        return -1;
    }
    // Behind the end, the loop's continuation: its first frames again, as
    // often as a short sound needs.
    for (int i = 0; i < k_iAudioFramesPerTrans * 2; ++i)
        m_Sound[static_cast<size_t>(frames) * 2 + i] = m_Sound[static_cast<size_t>(i % (frames * 2))];
    soundstart = soundptr = m_Sound.get();
    soundend = soundstart + frames * 2;
    return 0;
}

void AudioDVE::ResetAudio()
{
    if (m_RepeatsPlayed >= m_RepeatCount)
        return;
    framestilend = 1;
    soundptr = soundstart;
    if (file != AF_NULL_FILEHANDLE)
        afSeekFrame(file, AF_DEFAULT_TRACK, 0);
    ++m_RepeatsPlayed;
}

int AudioDVE::Animate(int field, Display*, unsigned char*, GLXDrawable, GLXContext)
{
    if (field < m_Begin_Frame || field >= m_DVE_End) {
        soundptr = soundstart;
        return 2;
    }
    if (port == nullptr || file == AF_NULL_FILEHANDLE || soundstart == nullptr)
        return 1;
    if (field == m_Begin_Frame)
        soundptr = soundstart;
    const int n = k_iAudioFramesPerTrans - alGetFilled(port);
    if (n > 0) {
        alWriteFrames(port, soundptr, n);
        soundptr += n * 2;
        // Past the end by any amount (a sound shorter than one write passes
        // it more than once): the same place in the loop.
        if (soundptr >= soundend)
            soundptr = soundstart + (soundptr - soundstart) % (soundend - soundstart);
    }
    return 1;
}

// Narration.

AutomatedAudioDVE::AutomatedAudioDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef,
                                     int LayerBegin, int LayerEnd)
    : DVEObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd), m_LayerBegin(LayerBegin), m_LayerEnd(LayerEnd)
{
    _openAudioPort();
    _loadAudioFile(DVEDef.FileName);
}

AutomatedAudioDVE::~AutomatedAudioDVE()
{
    --_portOpenCount;
    if (_alPort != nullptr && _portOpenCount == 0) {
        alClosePort(_alPort);
        _alPort = nullptr;
    }
}

void AutomatedAudioDVE::_openAudioPort()
{
    if (_portOpenCount == 0) {
        ALconfig config = alNewConfig();
        if (config == nullptr) {
            printf("AutomatedAudioDVE error setting up audio config errno = %d\n", oserror());
        } else {
            if (alSetChannels(config, 1) < 0)
                printf("AutomatedAudioDVE error setting channels errno = %d\n", oserror());
            _alPort = alOpenPort("Automated Audio", "w", config);
            if (_alPort == nullptr)
                printf("AutomatedAudioDVE error opening audio port errno = %d\n", oserror());
            alFreeConfig(config);
        }
    }
    ++_portOpenCount;
}

void AutomatedAudioDVE::_loadAudioFile(const char* base)
{
    const int seconds = (m_LayerEnd - m_LayerBegin + 29) / 30;
    const std::string name = std::string(base) + "_" + std::to_string(seconds);
    char value[2048];
    if (_DIFAccess == nullptr || _DIFAccess->GetDifRec(name.c_str(), value) != DIFAccess::k_iDone) {
        printf("AutomatedAudioDEV errorverifying audio path errno =%d\n", errno);
        return;
    }
    if (vek::RecordInt(vek::k_rnAnyFlag, value) == 0)
        return;
    // The style's name with the length added names the sound as well: it is
    // checked for reading under the style's row.
    const int fd = vek::OpenRecordFile<vek::PathRecordId::StyleFile>(name, O_RDONLY);
    if (fd < 0)
        return;
    AFfilehandle file = OpenSound(afOpenFD(fd, "r", AF_NULL_FILESETUP), 1);  // owns the descriptor
    if (file == AF_NULL_FILEHANDLE)
        return;
    const AFframecount frames = afGetFrameCount(file, AF_DEFAULT_TRACK);
    if (frames > 0 && frames <= (1 << 28)) {
        m_Samples.reset(new (std::nothrow) int16_t[static_cast<size_t>(frames)]);
        m_FrameCount = m_Samples != nullptr ? static_cast<int32_t>(frames) : 0;
        if (m_Samples != nullptr && afReadFrames(file, AF_DEFAULT_TRACK, m_Samples.get(), m_FrameCount) < frames) {
            printf("AutomatedAudioDVE error reading from audio file - '%s' errno = %d\n", name.c_str(), errno);
            m_Samples.reset();
            m_FrameCount = 0;
        }
    }
    afCloseFile(file);
}

int AutomatedAudioDVE::Animate(int field, Display*, unsigned char*, GLXDrawable, GLXContext)
{
    if (_alPort == nullptr || m_Samples == nullptr)
        return 1;
    if (m_FramesWritten == 0)
        _AutomatedAudio = 1;
    const int queued = alGetFilled(_alPort);
    const int remaining = m_FrameCount - m_FramesWritten - 1;
    const int n = std::min(2 * k_iAudioFramesPerTrans - queued, remaining);
    if (n > 0) {
        alWriteFrames(_alPort, m_Samples.get() + m_FramesWritten, n);
        m_FramesWritten += n;
    }
    if (_AutomatedAudio == 1 && ((remaining == 0 && queued == 0) || field > m_LayerEnd - 2))
        _AutomatedAudio = 0;
    return 1;
}
