// The engine's command line and the settings fixed from it and from the
// machine's main memory: run mode, frame-buffer counts, the frame delay, the
// checks the frame loop may skip, the identity and name of the shell.
#pragma once

#include <cstddef>
#include <cstdint>

// Run modes (_Product).
inline constexpr int k_iProductRealTime = 0;
inline constexpr int k_iProductTest = 8;
inline constexpr int k_iProductUncompressed = 12;
inline constexpr int k_iProductRender = 13;

// The 32-character buffers of -i, -n and -u hold at most 31 characters.
inline constexpr int k_iOptionTextSize = 32;

struct EngineOptions {
    int iDisableFrameDelayChecking = 0;             // -D
    int iDisableFrameAgeChecking = 0;               // -A
    int iDisableMaxVideoRestartChecking = 0;        // -X
    int iDisableVideoRestart = 0;                   // -V
    int iProduct = k_iProductRealTime;              // -R, -u
    int iDelayReserve = 3;                          // -r
    int iNumViceBuffers = 3;                        // -B
    bool bViceBuffersGiven = false;                 // -B of 2 or more overrides the memory test
    int iNumDMBuffers = 8;                          // -b
    bool bDMBuffersGiven = false;                   // -b of 5 or more overrides the memory test
    char szMoviePrefix[k_iOptionTextSize] = {};     // -u
    char szFileDescriptor[k_iOptionTextSize] = {};  // -i
    char szEngineName[k_iOptionTextSize] = {};      // -n
    int iVideoFlag = 1;                             // -v: 1 in and out, 2 out only, 0 none
    int iFrameCount = 0;                            // -f
    int iLoopingSwitch = 2;                         // -s sets 0
    int iLoopingTimeout = 1800;                     // -t, seconds
};

enum class OptionsResult {
    Run,      // the options are read
    Help,     // -h: the help text is printed; the engine exits with status 2
    Refused,  // a text too long for its buffer: reported, the engine exits with status 2
};

// Reads the options of the string "DAXVRr:B:b:u:hi:n:v:f:c:st:" into
// options, printing what the options print; unknown options are ignored.
OptionsResult ReadEngineOptions(int argc, char** argv, EngineOptions& options);

// Copies an option's text into a field that holds at most limit characters;
// a longer text is refused with a message and nothing is copied.
bool CopyOptionText(char* pszField, size_t limit, const char* pszText, char option);
// -v: "n" video out only (2), "x" no video (0), each with its line; any
// other value changes nothing.
void ReadVideoOption(const char* pszValue, int& iVideoFlag);

// Prints the fourteen lines of the help text.
void PrintEngineHelp();

// Size of main memory in megabytes from the machine's /proc/meminfo, or
// from the meminfo text an open descriptor reads (which it takes over;
// "MemTotal:"); 0 when it cannot be read.
long MainMemoryMegabytes();
long MainMemoryMegabytes(int iMeminfo);

// The memory test: unless given on the command line, 8 video buffers below
// 129 MB of main memory, else 20; 3 decompressor buffers.
void SizeEngineBuffers(EngineOptions& options, long lMemoryMB);

// Frames between a frame's arrival and its output: 0 with the delay checks
// off; else the buffers less the reserve, or less 3 when the reserve
// exceeds the buffers.
int ComputeFrameDelay(int iNumDMBuffers, int iDelayReserve, int iDisableChecking);
