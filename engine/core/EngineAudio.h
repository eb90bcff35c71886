// The engine's audio: the hardware set to 44.1 kHz, an input port read and an
// output port written by the frame loop, one video frame's samples in
// _AudioBuffer, and the hardware monitor (input straight to output), off
// while the engine runs and on again at shutdown.
#pragma once

#include "platform/audio/AudioLibrary.h"

#include <cstdint>

extern const int AUDIOFRAMERATE;
extern const int AUDIOCHANNELS;
extern const int AUDIOSAMPLESIZE;
extern const int AUDIOFRAMEPERTRANS;
extern int AUDIOSAMPLEPERFRAME;
extern int AUDIOSAMPLEBLOCKS;

extern ALport _AudioInPort;
extern ALport _AudioOutPort;
extern unsigned char* _AudioBuffer;
extern int _AudioBufferSize;
extern int _AudioCount;

// Sets the hardware up and opens both ports for n transfers of
// AUDIOFRAMEPERTRANS sample frames. A buffer that cannot be had (or whose
// size does not fit an int) ends the process with status 1.
void InitAudio(int n);
// Sets the line input and the analog output to 44,100 Hz; a missing device
// ends the process with status -1.
void SetAudioParams();
int _AudioPassThruOn();
int _AudioPassThruOff();
int _AudioOutputHardwareInUse();
// The rate of the hardware's input: its input rate unless the input is the
// digital one or has no rate, else the digital input's rate, or
// AL_RATE_UNDEFINED when that has no default.
long _GetAudioHardwareInputRate();
// Before a movie plays: when the hardware's output rate differs from the
// sound track of movie slot 0 and no one else is using the output, sets the
// output to AUDIOFRAMERATE; reports a rate the movie's sound will not play
// at.
void _SetAudioFrameRate();

// Bytes of the audio buffer for n transfers (64-bit: a large -b does not
// wrap it).
int64_t AudioBufferBytes(int n);
