// Owns the one S-Lang interpreter of an engine process: starts it with the
// engine's intrinsics (record access, time conversion, and the font text
// width where the program gives a measure), loads script files on demand and
// again only when their modification time changed, reports load times, and
// restarts the interpreter after errors. The runs of a script's code (loads
// and functions) are bounded in time and memory, those of one command
// together; a script whose run was stopped is not run again until its file
// changes, and a command whose scripts spent their bound runs none more.
// Everything a run leaves (its result, what else it left on the stack, what
// the interpreter's restart frees) is taken and freed within the run's
// bound, so whatever the interpreter runs as a value is freed is bounded and
// stopped with the run. The values held by a value freed are set aside
// (DroppedValues.h) and freed after the run, within the bound's time for
// freeing, which the scripts' own does not pay: dropping a value its
// scripts kept over many commands never holds a command past its bound.
// Each run, and the freeing of what it leaves, is made on the script stack
// (ScriptStack.h).
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <string>

class SLangAdapter {
public:
    // The script folder and the two scripts every load request loads first.
    static constexpr const char* k_szScriptDir = "/zdn/product/scripts/";
    static constexpr const char* k_szCommonSystem = "/zdn/product/scripts/common_system.sl";
    static constexpr const char* k_szCommonUser = "/zdn/product/scripts/common_user.sl";
    // The processor time of the runs of one command's scripts together (the
    // command shell bounds each command's with one slangbounds::SharedBound),
    // and of a run made outside a command. Every run is made by the command
    // shell, beside the frame loop: runs past it hold up only their command.
    static constexpr std::chrono::milliseconds k_RunTime{2000};

    virtual ~SLangAdapter();
    SLangAdapter(const SLangAdapter&) = delete;
    SLangAdapter& operator=(const SLangAdapter&) = delete;

    // The width of a text in a display-list font, in thousandths of the
    // font's unit (the display list's getFontStringWidth).
    using FontWidthMeasure = int (*)(const char* pszFontId, const unsigned char* pucText);
    // The scripts' intrinsic getFontStringWidth measures with this; without a
    // measure (the older configuration has none) the interpreter offers no
    // such function. The current engine's program sets it at start, before
    // the interpreter is started.
    static void SetFontWidthMeasure(FontWidthMeasure pfnMeasure);

    // True for a name that may become part of a file name: one plain name
    // (not empty, no "/", not "." or "..").
    static bool IsSafeFileName(const char* pszName);

    // The intrinsics, as the interpreter calls them.
    static unsigned int getDbExp(char* pszName);
    static char* getDbEntry(char* pszName);
    static int putDbEntry(char* pszName, char* pszValue);
    static int putDbEntryExp(char* pszName, char* pszValue, int* piExpiration);
    static unsigned int findOffsetUST(unsigned int* puBase, unsigned int* puOffset);
    static unsigned int convertStringToUTC(char* pszText, int* piDaylight);
    static char* StrfTime(char* pszFormat, unsigned int* puTime);

protected:
    // Only the page-script adapter, the process's one adapter, builds this.
    SLangAdapter();

    struct SLangFD {
        time_t tModified = 0;
        time_t tLoaded = 0;
        int iLoaded = 0;
        // A run of the file at tModified was stopped: not loaded or run
        // again until the file changes.
        bool bStopped = false;
    };

    void _initSLangInterpreter();
    // Loads the two common scripts and then the path; 1 when all three are
    // loaded and current, else 0.
    int _loadSLangFile(const char* pszPath);
    int _loadFile(const char* pszPath);
    // How a run of a function ended: SLang_execute_function's answer (1 when
    // it ran, 0 when it is not defined, -1 on an error or when the run was
    // stopped) and whether its result was taken.
    struct FunctionRun {
        int iResult = 0;
        bool bTaken = false;
    };
    // Runs a function of the script at the path (loaded already) and, within
    // the same bound, has take pop its result from what the function left
    // above iDepth (only when the function ran; take answers whether it found
    // the result), restarts the interpreter when anything failed and drops
    // whatever is left above iDepth. A stopped run gives no result.
    FunctionRun _runFunction(const char* pszPath, const char* pszFunction, int iDepth,
                             const std::function<bool()>& take);
    // The latest load time of the common scripts and the path; 0 when any of
    // the three has no successful load on record.
    time_t _getSLangFileLoadTime(const char* pszPath);
    time_t _getLoadTime(const char* pszPath);
    void _resetSLang();

    // Removes whatever lies above iDepth on the interpreter stack.
    static void _dropStackTo(int iDepth);
    // Within a run's bound: restarts the interpreter after a failure, then
    // frees what the run left above iDepth.
    void _settleRun(int iDepth, bool bFailed);
    // After a run of the script at the path: frees what scripts dropped,
    // and the values they left that only hold one another (with a line
    // naming the script), within the bound's time for freeing (what is
    // left of it is freed after the next runs).
    void _freeDropped(const char* pszPath);

private:
    std::map<std::string, SLangFD> m_Scripts;
    // The latest load time handed out: every load gets a later one.
    time_t m_tLastLoad = 0;
};
