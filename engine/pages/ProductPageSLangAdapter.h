// The process's one script adapter: calls a product page's script hooks
// ("aa_<page>_<hook>" and "rr_<page>_runRenderRules" in
// "/zdn/product/scripts/<page>_audio.sl") with that page made current so the
// page intrinsics reach it, and runs a named script function with a text
// argument for the script data filter.
#pragma once

#include "engine/script/SLangAdapter.h"

#include <string>

class ProductPage;

class ProductPageSLangAdapter : public SLangAdapter {
public:
    // The singleton, created (interpreter started) on the first call.
    static ProductPageSLangAdapter* instance();

    time_t getScriptLoadTime(const char* pszPageName);

    int getAudioSupported(ProductPage* pPage, const char* pszPageName);
    int getAudioPrerender(ProductPage* pPage, const char* pszPageName);
    int getAudioDataRerender(ProductPage* pPage, const char* pszPageName);
    int buildAudioPrimary(ProductPage* pPage, const char* pszPageName);
    int buildAudioSecondary(ProductPage* pPage, const char* pszPageName);
    int buildAudioDefault(ProductPage* pPage, const char* pszPageName);
    int getAudioPrimaryAttn(ProductPage* pPage, const char* pszPageName);
    int getAudioSecondaryAttn(ProductPage* pPage, const char* pszPageName);
    int getAudioDefaultAttn(ProductPage* pPage, const char* pszPageName);
    int getAudioErrorAttn(ProductPage* pPage, const char* pszPageName);
    int getAudioStartOffset(ProductPage* pPage, const char* pszPageName);
    int getAudioEndOffset(ProductPage* pPage, const char* pszPageName);

    int runRenderRules(ProductPage* pPage, const char* pszPageName);

    // 1 when the scripts are loaded and the function ran and returned 1.
    int executeSLangFunction(const char* pszPath, const char* pszFunction);
    // The text the function returned for the argument (none pushed when it is
    // empty); the empty text when anything failed.
    std::string executeSLangFunction(const char* pszPath, const char* pszFunction, const char* pszArgument);

    // The page intrinsics, as the interpreter calls them.
    static int appendAudio(char* pszClipPath);
    static int validateAudioPresentation();
    static int resetAudioPresentation();
    static int addAudioSyncEntry(char* pszName, char* pszValue);
    static int resetAudioSyncEntries();

private:
    ProductPageSLangAdapter();

    // The page script's path, or the empty text for a name that cannot be
    // part of a file name.
    static std::string _buildPath(const char* pszPageName);
    void _lockPage(ProductPage* pPage) { m_pCurrentPage = pPage; }
    void _unlockPage() { m_pCurrentPage = nullptr; }
    int _exportIntrinsic();
    // One audio hook call: the integer the hook returned, or 0 when it
    // could not be run; bYesNo turns the answer into 1 for 1, else 0.
    int _runHook(ProductPage* pPage, const char* pszPageName, const char* pszHook, bool bYesNo);
    // Calls a function of the loaded script at the path and pops its
    // integer; false when that failed.
    bool _callForInteger(const std::string& path, const std::string& function, int& iValue);
    // Writes why a run gave no result; true when it gave one.
    static bool _gaveResult(const char* pszFunction, const FunctionRun& run);

    ProductPage* m_pCurrentPage = nullptr;
    static ProductPageSLangAdapter* _instance;
};
