/*
 * Joins product pages and their S-Lang scripts in both directions. A page calls a hook method,
 * which locks the page, loads its script, runs the function named after page and hook, and takes
 * an integer off the S-Lang stack. While that function runs it can call the intrinsics exported
 * here, which find the page through the single instance. Failures come back as 0 or an empty text,
 * so a caller cannot tell them from a script that answered so.
 */
#include "engine/pages/ProductPageSLangAdapter.h"

#include "engine/base/EngineTrace.h"
#include "engine/pages/ProductPage.h"

#include <slang.h>

#include <new>

ProductPageSLangAdapter* ProductPageSLangAdapter::_instance = nullptr;

namespace {

// The types listed must match the C++ functions by hand, since S-Lang calls them through untyped
// pointers. The last entry ends the table.
SLang_Intrin_Fun_Type s_PageIntrinsics[] = {
    MAKE_INTRINSIC_1("appendAudio", ProductPageSLangAdapter::appendAudio, SLANG_INT_TYPE, SLANG_STRING_TYPE),
    MAKE_INTRINSIC_0("validateAudioPresentation", ProductPageSLangAdapter::validateAudioPresentation, SLANG_INT_TYPE),
    MAKE_INTRINSIC_0("resetAudioPresentation", ProductPageSLangAdapter::resetAudioPresentation, SLANG_INT_TYPE),
    MAKE_INTRINSIC_2("addAudioSyncEntry", ProductPageSLangAdapter::addAudioSyncEntry, SLANG_INT_TYPE, SLANG_STRING_TYPE,
                     SLANG_STRING_TYPE),
    MAKE_INTRINSIC_0("resetAudioSyncEntries", ProductPageSLangAdapter::resetAudioSyncEntries, SLANG_INT_TYPE),
    SLANG_END_INTRIN_FUN_TABLE};

}  // namespace

ProductPageSLangAdapter* ProductPageSLangAdapter::instance()
{
    // Null when memory runs out; the next call then tries again.
    if (_instance == nullptr)
        _instance = new (std::nothrow) ProductPageSLangAdapter();
    return _instance;
}

// S-Lang resolves names as it parses, so the intrinsics are added before this object can load a
// script.
ProductPageSLangAdapter::ProductPageSLangAdapter() { _exportIntrinsic(); }

int ProductPageSLangAdapter::_exportIntrinsic()
{
    if (SLadd_intrin_fun_table(s_PageIntrinsics, nullptr) == -1) {
        engine::TraceError("Failed adding SLangAdapter intrinsic funcitons\n");
        return 0;
    }
    return 1;
}

std::string ProductPageSLangAdapter::_buildPath(const char* pszPageName)
{
    // The name becomes part of a path, so one that is not a plain file name gives an empty path,
    // which callers take as nothing to run. Page "cc001a" gives "cc001a_audio.sl" in the script
    // folder.
    if (!IsSafeFileName(pszPageName)) {
        engine::TraceError("Refused page name '%s' for a script path\n", pszPageName != nullptr ? pszPageName : "");
        return std::string();
    }
    return std::string(k_szScriptDir) + pszPageName + "_audio.sl";
}


time_t ProductPageSLangAdapter::getScriptLoadTime(const char* pszPageName)
{
    const std::string path = _buildPath(pszPageName);
    return path.empty() ? 0 : _getSLangFileLoadTime(path.c_str());
}

bool ProductPageSLangAdapter::_gaveResult(const char* pszFunction, const FunctionRun& run)
{
    // Reports a failed run or else a failed pop, not both; the answer rests on bTaken alone.
    if (run.iResult != 1)
        engine::TraceError("Failed executing %s() S-Lang result = '%d'\n", pszFunction, run.iResult);
    else if (!run.bTaken)
        engine::TraceError("Failed popping result from S-Lang stack\n");
    return run.bTaken;
}

bool ProductPageSLangAdapter::_callForInteger(const std::string& path, const std::string& function, int& iValue)
{
    // Marks what was on the stack before the call. From depth 2, a function returning a value
    // leaves 3 and it is popped; one returning nothing leaves 2, and popping would take a value
    // that is not its own.
    const int iDepth = SLstack_depth();
    const FunctionRun run = _runFunction(path.c_str(), function.c_str(), iDepth, [&] {
        return SLstack_depth() > iDepth && SLang_pop_integer(&iValue) == 0;
    });
    return _gaveResult(function.c_str(), run);
}

int ProductPageSLangAdapter::_runHook(ProductPage* pPage, const char* pszPageName, const char* pszHook, bool bYesNo)
{
    _lockPage(pPage);
    int iAnswer = 0;
    int iValue = 0;
    const std::string path = _buildPath(pszPageName);
    // Each step runs only if the one before held, and the page is unlocked after a failure too. A
    // script value of 2 becomes 0 for a yes/no hook and stays 2 for the others.
    if (!path.empty() && _loadSLangFile(path.c_str()) == 1 &&
        _callForInteger(path, std::string("aa_") + pszPageName + "_" + pszHook, iValue))
        iAnswer = bYesNo ? (iValue == 1 ? 1 : 0) : iValue;
    _unlockPage();
    return iAnswer;
}

// Questions and builds pass true, so only an answer of exactly 1 counts as yes.
int ProductPageSLangAdapter::getAudioSupported(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioSupported", true);
}
int ProductPageSLangAdapter::getAudioPrerender(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioPrerender", true);
}
// An answer of 1 lets the audio stand; the page builds it again on 0, which includes a script that
// could not run.
int ProductPageSLangAdapter::getAudioDataRerender(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioDataRerender", true);
}
int ProductPageSLangAdapter::buildAudioPrimary(ProductPage* p, const char* n)
{
    return _runHook(p, n, "buildAudioPrimary", true);
}
int ProductPageSLangAdapter::buildAudioSecondary(ProductPage* p, const char* n)
{
    return _runHook(p, n, "buildAudioSecondary", true);
}
int ProductPageSLangAdapter::buildAudioDefault(ProductPage* p, const char* n)
{
    return _runHook(p, n, "buildAudioDefault", true);
}
// Attenuations and offsets pass false, so the script's integer goes through unchanged, negative
// ones too.
int ProductPageSLangAdapter::getAudioPrimaryAttn(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioPrimaryAttn", false);
}
int ProductPageSLangAdapter::getAudioSecondaryAttn(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioSecondaryAttn", false);
}
int ProductPageSLangAdapter::getAudioDefaultAttn(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioDefaultAttn", false);
}
int ProductPageSLangAdapter::getAudioErrorAttn(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioErrorAttn", false);
}
// A failed hook gives 0, which leaves the presentation's length uncut.
int ProductPageSLangAdapter::getAudioStartOffset(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioStartOffset", false);
}
int ProductPageSLangAdapter::getAudioEndOffset(ProductPage* p, const char* n)
{
    return _runHook(p, n, "getAudioEndOffset", false);
}

// Runs without the page lock and leaves its page argument unused. The function sits in the same
// script as the audio hooks but starts with "rr_", as in "rr_cc001a_runRenderRules".
int ProductPageSLangAdapter::runRenderRules(ProductPage* /*pPage*/, const char* pszPageName)
{
    const std::string path = _buildPath(pszPageName);
    if (path.empty())
        return 0;
    return executeSLangFunction(path.c_str(), (std::string("rr_") + pszPageName + "_runRenderRules").c_str());
}

int ProductPageSLangAdapter::executeSLangFunction(const char* pszPath, const char* pszFunction)
{
    if (pszPath == nullptr || pszFunction == nullptr || _loadSLangFile(pszPath) != 1)
        return 0;
    int iValue = 0;
    return _callForInteger(pszPath, pszFunction, iValue) && iValue == 1 ? 1 : 0;
}

std::string ProductPageSLangAdapter::executeSLangFunction(const char* pszPath, const char* pszFunction,
                                                          const char* pszArgument)
{
    if (pszPath == nullptr || pszFunction == nullptr || _loadSLangFile(pszPath) != 1)
        return std::string();
    // Taken before the argument goes on, so a failed push can be cut back to it.
    const int iDepth = SLstack_depth();
    // The argument goes in as an argument list, so the function's _NARGS
    // tells whether it was given one.
    SLang_start_arg_list();
    // Null and empty arguments both push nothing, so _NARGS is 0 for them and 1 for a text.
    if (pszArgument != nullptr && pszArgument[0] != '\0') {
        const int iPushed = SLang_push_string(pszArgument);
        // After a failed push the function is still run, without its argument.
        if (iPushed == -1) {
            engine::TraceError("Failed executing SLang_push_string() S-Lang result = '%d'\n", iPushed);
            _resetSLang();
            _dropStackTo(iDepth);
        }
    }
    SLang_end_arg_list();
    SLstr_Type* pszValue = nullptr;
    const FunctionRun run = _runFunction(pszPath, pszFunction, iDepth, [&] {
        return SLstack_depth() > iDepth && SLang_pop_slstring(&pszValue) == 0;
    });
    // A text popped before the run was stopped is no result.
    std::string result = _gaveResult(pszFunction, run) ? pszValue : "";
    // The popped string is a reference that must be given back, even when the run was turned down;
    // result holds its own copy.
    if (pszValue != nullptr)
        SLang_free_slstring(pszValue);
    return result;
}

// S-Lang calls the intrinsics without an object, hence the way through _instance. With no current
// page the script gets 0.
int ProductPageSLangAdapter::appendAudio(char* pszClipPath)
{
    ProductPage* pPage = _instance != nullptr ? _instance->m_pCurrentPage : nullptr;
    return pPage != nullptr && pPage->appendAudio(pszClipPath) != 0 ? 1 : 0;
}

// Leaves the output closed, so a later appendAudio() starts the file from nothing.
int ProductPageSLangAdapter::validateAudioPresentation()
{
    ProductPage* pPage = _instance != nullptr ? _instance->m_pCurrentPage : nullptr;
    return pPage != nullptr && pPage->validateAudioPresentation() != 0 ? 1 : 0;
}

int ProductPageSLangAdapter::resetAudioPresentation()
{
    ProductPage* pPage = _instance != nullptr ? _instance->m_pCurrentPage : nullptr;
    return pPage != nullptr && pPage->resetAudioPresentation() != 0 ? 1 : 0;
}

// Validation fails if this record no longer reads the given value by then.
int ProductPageSLangAdapter::addAudioSyncEntry(char* pszName, char* pszValue)
{
    ProductPage* pPage = _instance != nullptr ? _instance->m_pCurrentPage : nullptr;
    return pPage != nullptr && pPage->addAudioSyncEntry(pszName, pszValue) != 0 ? 1 : 0;
}

// Forgets the entries alone; clips already appended stay.
int ProductPageSLangAdapter::resetAudioSyncEntries()
{
    ProductPage* pPage = _instance != nullptr ? _instance->m_pCurrentPage : nullptr;
    return pPage != nullptr && pPage->resetAudioSyncEntries() != 0 ? 1 : 0;
}
