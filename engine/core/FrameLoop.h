// The real-time engine's main thread: RealTimeLoop sets the engine up and
// runs the frame loop VideoIn, which for every captured frame tests the
// signal, holds the delay from input to output at frameDelay frames by
// dropping or repeating one output frame, moves the frame's audio in step,
// draws the display list over the frame and sends it out. A fault ends
// VideoIn with -1 and the video paths are rebuilt, within a limit of
// restarts per five minutes. The older configuration's real-time loop runs
// its own video loop over the same VideoIn.
#pragma once

#include "engine/render/EventList.h"
#include "platform/media/MediaClock.h"

#include <atomic>

extern stamp_t _VideoInUST;
extern stamp_t _VideoOutUST;
extern int stableSource;
extern int blackFrameCount;
// Drawing goes to the frame in hand, never to a second buffer: cleared at
// the real-time set-up.
extern int _DoubleBuffer;
// Looping mode, set and cleared on any thread: 1 while the looping flavor
// runs (or is being asked for) for lack of sync; the frames since.
extern std::atomic<int> gAmStillLooping;
extern std::atomic<int> gStillLoopingFrameCount;
// 2 once the input is in sync and the delay was confirmed (and at start); 0
// after a fault of the input, until the input is in sync again.
extern int g_iSyncState;

void RealTimeLoop();
int VideoIn();
// The older configuration's frame loop, until _ExitFlag: _VideoFlag 1 takes
// each input frame through VideoIn, 2 draws the display list into buffers of
// the video-out pool and sends them out, 0 returns at once.
void VideoLoop();
// Draws the display list into one media buffer: what ExecuteListItem
// returns, 0 without a buffer.
int PaintDMBuffer(DMbuffer* VidBuf);
int GetFrameDelay();
stamp_t GetAudioInUST();
stamp_t GetAudioOutUST();
// Draws the display list over the frame in hand (_Video_Buf) in place.
void RenderVideoFrame();
// Locks the program's text (its executable code) in memory: 0, or -1.
int LockProgramText();
void InitSignalDetection();
// 1 black, 2 live but not yet stable, 0 stable.
int IsSignalDead(DMbuffer* frame);
void RealTimeEndOfLoop(void* unused);
void NoSyncEndOfLoop(void* unused);
void StartLoopingFlavor();
// Leaves looping mode when the looping flavor cannot run (no shell to ask,
// the requests not sent, its LOAD or RUN refused): the live audio is heard
// again and the end of a run is the real-time one. Nothing outside looping
// mode.
void GiveUpLoopingFlavor();
