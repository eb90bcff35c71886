// The older engine's command line: a run-mode number (the product) chosen by
// the options, the product or flavour name, the movie and prefix names, the
// identity and name for the communication manager, and the video paths.
#pragma once

namespace older {

// Run modes (_Product).
enum Product : int {
    k_iRealTime = 0,
    k_iUS = 1,
    k_iUSCurrentConditions = 2,
    k_iUSRadar = 3,
    k_iUSExtended = 4,
    k_iLatinLocal = 5,
    k_iPlayMovie = 6,
    k_iLatin = 7,
    k_iTestCode = 8,
    k_iCapture = 9,
    k_iRenderMovie = 10,
    k_iLatinLive = 11,
    k_iUncompressed = 12,
    k_iDIFProduct = 13,
    k_iFlavorLoop = 14,
    k_iRenderInstance = 15,
};

struct OlderOptions {
    int iProduct = k_iRealTime;
    int iVideoFlag = 1;                // 1 in and out, 2 out only, 0 none
    char szMovieName[128] = {};        // -c, -m, -r
    char szMoviePrefix[32] = {};       // -u
    int iFieldCount = 0;               // -f
    char szDIFString[2048] = {};       // -d product, -w flavour
    char szFileDescriptor[32] = {};    // -i
    char szEngineName[32] = {};        // -n
    char szRadarLocation[4] = {};      // -l
};

enum class OlderOptionsResult {
    Run,      // the options are read
    Help,     // -h: the help text is printed
    Refused,  // a text too long for its field: reported
};

// The longest flavour name of -w: the flavour command "FCST %s %s" holds it
// twice in the shell's 254 characters.
inline constexpr int k_iMaxFlavorName = (254 - 6) / 2;

// Reads the options "Rhp:v:m:r:l:u:f:c:d:i:n:w:", printing what the options
// print; the last option that sets the product wins, and -d leaves a
// product of 10 as it is.
OlderOptionsResult ReadOlderOptions(int argc, char** argv, OlderOptions& options);

// The 29 lines of the help text.
void PrintOlderHelp();

}  // namespace older
