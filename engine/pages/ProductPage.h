// The engine's record of one rendered product page and its audio: one audio
// presentation per length the page may be shown for, built by the page
// script from validity records (primary, secondary or default audio), and
// the page's render rules run before its movie is recorded.
#pragma once

#include "engine/pages/AudioPresentation.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>

class ProductPageSLangAdapter;

class ProductPage {
public:
    explicit ProductPage(const char* pszPageName);
    ~ProductPage();
    ProductPage(const ProductPage&) = delete;
    ProductPage& operator=(const ProductPage&) = delete;

    // Brings the audio up to date; the longest presentation's load result,
    // or 0 when nothing was built.
    int build(int iForce);
    // 0 when the render rules answered 1 and the scripts are unchanged since
    // the last presentation load; else 1.
    int preRender();

    // Page operations of the page intrinsics, on the current presentation.
    int appendAudio(const char* pszClipPath);
    int validateAudioPresentation();
    int resetAudioPresentation();
    int addAudioSyncEntry(const char* pszName, const char* pszValue);
    int resetAudioSyncEntries();

    const char* getName() const { return m_szName.c_str(); }
    int getAudioMode() const { return m_iAudioMode; }
    // The presentation of that many seconds, or null.
    AudioPresentation* getPresentation(int iDuration) const;

private:
    void _initAudioPresentations();
    void _checkVideo();
    int _checkIfAudioNeedsRebuilt();
    int _loadAudioPresentation();
    int _loadPrimaryAudio();
    int _loadSecondaryAudio();
    int _loadDefaultAudio();
    using Hook = int (ProductPageSLangAdapter::*)(ProductPage*, const char*);
    // 0 when the hook answered 1 and the scripts were not loaded again since
    // the last presentation load; else 1 (also without an adapter).
    int _redoUnlessCurrent(Hook hook);
    // Primary or secondary audio: built and validated, else the default.
    int _loadBuiltAudio(Hook build, Hook attenuation);
    // The adapter, or null after reporting that there is none.
    static ProductPageSLangAdapter* _adapter();

    std::string m_szName;
    int m_iAudioMode = 0;
    AudioPresentation* m_pCurrent = nullptr;
    time_t m_tScriptLoadTime = -1;
    std::map<int, std::unique_ptr<AudioPresentation>> m_Presentations;
};
