/*
 * Decides whether a page's audio must be made again and, if so, takes each presentation through
 * the page script. build() picks the audio mode from validity records, resets the presentations
 * and points m_pCurrent at one after another; the script's build functions call back into
 * appendAudio() and its siblings, which act on that pointer. Primary or secondary audio that fails
 * gives way to the default audio, and that to an empty presentation. The script load time noted on
 * the way is what later calls compare against.
 */
#include "engine/pages/ProductPage.h"

#include "engine/base/EngineTrace.h"
#include "foundation/difaccess/DIFAccess.h"
#include "engine/pages/ProductPageSLangAdapter.h"
#include "foundation/core/RecordNumbers.h"

#include <cstdlib>
#include <cstring>

namespace {

// The data text of a record, or false when it cannot be read.
bool ReadValue(const std::string& name, std::string& value)
{
    DIF record;
    if (_DIFAccess == nullptr || _DIFAccess->GetDifRec(name.c_str(), &record) != DIFAccess::k_iDone)
        return false;
    // Ends the text inside the array even when the data fills it.
    record.szData[sizeof record.szData - 1] = '\0';
    value = record.szData;
    return true;
}

// A page's validity flag whose leading decimal integer is not 0.
bool IsSet(const std::string& name)
{
    std::string value;
    return ReadValue(name, value) && vek::RecordInt(vek::k_rnPageIsValid, value) != 0;
}

}  // namespace

ProductPage::ProductPage(const char* pszPageName) : m_szName(pszPageName != nullptr ? pszPageName : "")
{
    _initAudioPresentations();
}

ProductPage::~ProductPage() = default;

ProductPageSLangAdapter* ProductPage::_adapter()
{
    ProductPageSLangAdapter* pAdapter = ProductPageSLangAdapter::instance();
    if (pAdapter == nullptr)
        engine::TraceError("unable to obtain ProductPageSLangAdapter instance\n");
    return pAdapter;
}

AudioPresentation* ProductPage::getPresentation(int iDuration) const
{
    const auto it = m_Presentations.find(iDuration);
    return it != m_Presentations.end() ? it->second.get() : nullptr;
}

void ProductPage::_initAudioPresentations()
{
    std::string durations;
    if (!ReadValue("aa_" + m_szName + "_durations", durations))
        return;
    // strtok() writes into the text, which is a local copy; "30, 60" gives the pieces "30" and
    // "60".
    for (char* pszPiece = std::strtok(&durations[0], ", "); pszPiece != nullptr;
         pszPiece = std::strtok(nullptr, ", ")) {
        // A length of 0 is skipped and a repeated one replaces the earlier object. Making a
        // presentation resets it, so a file and flag left by an earlier run are withdrawn here.
        const int iSeconds = vek::RecordInt(vek::k_rnAudioDurations, pszPiece);
        if (iSeconds != 0)
            m_Presentations[iSeconds] = std::make_unique<AudioPresentation>(m_szName.c_str(), iSeconds);
    }
}

void ProductPage::_checkVideo()
{
    m_iAudioMode = 0;
    if (IsSet("l_" + m_szName + "_valid"))
        m_iAudioMode = 1;
    // For this one page a second record refines mode 1: unreadable gives 0, a value of 0 gives 2,
    // and another value leaves 1.
    if (m_iAudioMode == 1 && m_szName == "cc001a") {
        std::string value;
        if (!ReadValue("l_001cc_pri_valid", value))
            m_iAudioMode = 0;
        else if (vek::RecordInt(vek::k_rnPageIsValid, value) == 0)
            m_iAudioMode = 2;
    }
}

int ProductPage::_redoUnlessCurrent(Hook hook)
{
    ProductPageSLangAdapter* pAdapter = _adapter();
    if (pAdapter == nullptr)
        return 1;
    // The hook runs first, so the load time is read after the script has answered. A load time of
    // 0 stands for a refused page name, and two zeros must not pass for a match.
    if ((pAdapter->*hook)(this, m_szName.c_str()) == 1 && m_tScriptLoadTime != 0 &&
        pAdapter->getScriptLoadTime(m_szName.c_str()) == m_tScriptLoadTime)
        return 0;
    return 1;
}

int ProductPage::_checkIfAudioNeedsRebuilt()
{
    return _redoUnlessCurrent(&ProductPageSLangAdapter::getAudioDataRerender);
}

int ProductPage::build(int iForce)
{
    _checkVideo();
    // Without valid data the rebuild is forced, so audio from earlier data does not stay
    // published.
    if (m_iAudioMode == 0)
        iForce = 1;
    if (iForce == 0 && _checkIfAudioNeedsRebuilt() != 1)
        return 0;
    // All lengths are withdrawn before the first is built, so none offers old audio while another
    // is being made.
    for (auto& entry : m_Presentations)
        entry.second->resetAudioPresentation();
    if (m_Presentations.empty())
        return 0;
    int iResult = 0;
    // The map runs by rising length: with 30 and 60 seconds, the result of 60 is the one returned.
    for (auto& entry : m_Presentations) {
        m_pCurrent = entry.second.get();
        iResult = _loadAudioPresentation();
    }
    m_pCurrent = nullptr;
    return iResult;
}

int ProductPage::_loadAudioPresentation()
{
    ProductPageSLangAdapter* pAdapter = _adapter();
    if (pAdapter == nullptr)
        return 0;
    const char* pszName = m_szName.c_str();
    // Noted before a hook can decline, so a page without audio can also count as current later.
    m_tScriptLoadTime = pAdapter->getScriptLoadTime(pszName);
    if (pAdapter->getAudioSupported(this, pszName) != 1)
        return 0;
    // The offsets come before the clips because each append is checked against the shortened
    // length: 60 seconds with offsets 2 and 3 leave 55.
    m_pCurrent->setStartOffset(pAdapter->getAudioStartOffset(this, pszName));
    m_pCurrent->setEndOffset(pAdapter->getAudioEndOffset(this, pszName));
    if (pAdapter->getAudioPrerender(this, pszName) != 1)
        return 0;
    if (m_iAudioMode == 1)
        return _loadPrimaryAudio();
    if (m_iAudioMode == 2)
        return _loadSecondaryAudio();
    // Mode 0 plays nothing: the presentation stays empty with the error attenuation, yet the load
    // counts as done.
    m_pCurrent->resetAudioPresentation();
    m_pCurrent->setAttenuation(pAdapter->getAudioErrorAttn(this, pszName));
    return 1;
}

int ProductPage::_loadBuiltAudio(Hook build, Hook attenuation)
{
    ProductPageSLangAdapter* pAdapter = _adapter();
    if (pAdapter == nullptr)
        return 0;
    if ((pAdapter->*build)(this, m_szName.c_str()) == 1 && m_pCurrent->validateAudioPresentation() != 0) {
        m_pCurrent->setAttenuation((pAdapter->*attenuation)(this, m_szName.c_str()));
        return 1;
    }
    // Drops the clips and sync entries of the failed attempt, so the default audio starts from an
    // empty output.
    m_pCurrent->resetAudioPresentation();
    return _loadDefaultAudio();
}

int ProductPage::_loadPrimaryAudio()
{
    return _loadBuiltAudio(&ProductPageSLangAdapter::buildAudioPrimary, &ProductPageSLangAdapter::getAudioPrimaryAttn);
}

int ProductPage::_loadSecondaryAudio()
{
    return _loadBuiltAudio(&ProductPageSLangAdapter::buildAudioSecondary,
                           &ProductPageSLangAdapter::getAudioSecondaryAttn);
}

int ProductPage::_loadDefaultAudio()
{
    ProductPageSLangAdapter* pAdapter = _adapter();
    if (pAdapter == nullptr)
        return 0;
    if (pAdapter->buildAudioDefault(this, m_szName.c_str()) == 1 && m_pCurrent->validateAudioPresentation() != 0) {
        m_pCurrent->setAttenuation(pAdapter->getAudioDefaultAttn(this, m_szName.c_str()));
        return 1;
    }
    // Nothing stands behind the default audio, so the presentation is left empty and the load
    // reported as failed.
    m_pCurrent->resetAudioPresentation();
    m_pCurrent->setAttenuation(pAdapter->getAudioErrorAttn(this, m_szName.c_str()));
    return 0;
}

int ProductPage::preRender() { return _redoUnlessCurrent(&ProductPageSLangAdapter::runRenderRules); }

// m_pCurrent is set only while build() goes through the presentations; a script calling this or
// the operations below at another time gets 0 and changes nothing.
int ProductPage::appendAudio(const char* pszClipPath)
{
    return m_pCurrent != nullptr ? m_pCurrent->appendAudio(pszClipPath) : 0;
}

int ProductPage::validateAudioPresentation()
{
    return m_pCurrent != nullptr ? m_pCurrent->validateAudioPresentation() : 0;
}

int ProductPage::resetAudioPresentation() { return m_pCurrent != nullptr ? m_pCurrent->resetAudioPresentation() : 0; }

int ProductPage::addAudioSyncEntry(const char* pszName, const char* pszValue)
{
    return m_pCurrent != nullptr ? m_pCurrent->addSyncEntry(pszName, pszValue) : 0;
}

int ProductPage::resetAudioSyncEntries()
{
    if (m_pCurrent == nullptr)
        return 0;
    m_pCurrent->resetSyncEntries();
    return 1;
}
