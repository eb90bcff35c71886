/*
 * Holds the settings, exit flag and logs that the engine's threads share. The initial values stand
 * until main stores those it takes from the command line and the machine.
 */
#include "engine/base/EngineGlobals.h"

#include "engine/base/EngineConfiguration.h"

#include <iostream>

int _Width = 720;
int _Height = 508;
int _NumDMBuffers = 8;
int _NumViceBuffers = 3;
int frameDelay = 5;
int _disable_frame_delay_checking = 0;
int _disable_frame_age_checking = 0;
int _disable_max_video_restart_checking = 0;
int _disable_video_restart = 0;
int _Product = 0;
int _VideoFlag = 1;
int gLoopingFlavorSwitch = 2;
int gLocalLoopingTimeout = 1800;
timeval _TimeOut{};
int _InputVideoVLSelectEventsMask = 0;
char FileDescriptor[32] = {};
char PEngineName[32] = {};
char _DIFString[2048] = {};
// Chosen when compiling: VEK_OLDER_ENGINE=1 gives "01.0", the default 0 gives "1.67".
const char* const _version = engine::k_bOlderEngine ? "01.0" : "1.67";

std::atomic<int> _ExitFlag{0};

// Constructed in this order, destroyed in the reverse one.
InfoLog _ErrorLog(std::cout, "VroKetra_Error.log");
InfoLog _InfoLog(std::cout, "VroKetra_Info.log");
InfoLog _AsRunLog(std::cout, "DoriZevizAsRun.log");

void ErrorLogEntry(const char* pszText)
{
    // The stamp comes first so that it precedes its text.
    _ErrorLog.RecordTime();
    _ErrorLog << pszText;
}
