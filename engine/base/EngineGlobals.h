// The engine's process-wide settings and logs, shared by the frame loop, the
// command shell and the other threads of the engine (its share group).
#pragma once

#include "foundation/infolog/InfoLog.h"

#include <atomic>
#include <sys/time.h>

// Settings fixed by main from the command line and the machine.
extern int _Width;
extern int _Height;
extern int _NumDMBuffers;
extern int _NumViceBuffers;
extern int frameDelay;
extern int _disable_frame_delay_checking;
extern int _disable_frame_age_checking;
extern int _disable_max_video_restart_checking;
extern int _disable_video_restart;
extern int _Product;
extern int _VideoFlag;
extern int gLoopingFlavorSwitch;
extern int gLocalLoopingTimeout;
extern timeval _TimeOut;
extern int _InputVideoVLSelectEventsMask;
extern char FileDescriptor[32];
extern char PEngineName[32];
extern char _DIFString[2048];
extern const char* const _version;

// Set once, by the first orderly shutdown; every loop of the engine ends
// when it sees it.
extern std::atomic<int> _ExitFlag;

// The engine's logs in "/zdn/log/": information, errors, and what went on air.
extern InfoLog _ErrorLog;
extern InfoLog _InfoLog;
extern InfoLog _AsRunLog;

// Writes a time stamp and the text to the error log.
void ErrorLogEntry(const char* pszText);
