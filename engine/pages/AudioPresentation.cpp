#include "engine/pages/AudioPresentation.h"

#include "engine/base/EngineTrace.h"
#include "foundation/db/RecordKey.h"
#include "foundation/difaccess/DIFAccess.h"
#include "engine/script/SLangAdapter.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

namespace {

constexpr AFframecount k_iChunkFrames = 20000;
constexpr int k_iSampleBits = 16;

// The output's path on disk: its file in the product folder. The page name
// was checked to be a plain file name when the object was made; nothing
// should a name fail the check all the same.
std::optional<vek::DiskPath> _OutputFile(const std::string& output)
{
    const auto leaf = vek::FileName::Check(output.substr(output.rfind('/') + 1));
    if (!leaf)
        return std::nullopt;
    return vek::FixedPath("/zdn/product") / *leaf;
}

}  // namespace

AudioPresentation::AudioPresentation(const char* pszPageName, int iDuration)
    : m_iDuration(iDuration), m_bUsable(SLangAdapter::IsSafeFileName(pszPageName))
{
    m_szOutputPath = std::string("/zdn/product/") + (pszPageName != nullptr ? pszPageName : "") + ".wav_" +
                     std::to_string(iDuration);
    if (!m_bUsable) {
        engine::Trace("AudioPresentation refused page name - '%s'\n", pszPageName != nullptr ? pszPageName : "");
    } else if (m_szOutputPath.size() > record_key::k_iMaxLength) {
        // Cut to a record name, the flag would be another length's (or
        // another page's) flag record.
        m_bUsable = false;
        engine::Trace(
            "AudioPresentation refused page name - '%s': its flag record '%s' is longer than %zu characters\n",
            pszPageName, m_szOutputPath.c_str(), record_key::k_iMaxLength);
    }
    resetAudioPresentation();
}

AudioPresentation::~AudioPresentation()
{
    _closeOutput();
    resetSyncEntries();
}

int AudioPresentation::getDuration() const
{
    // The length (any int its record holds) and the script's offsets (any
    // int) are taken apart wide, so nothing wraps: a usable length past int
    // is held to its ends.
    const long long llUsable = static_cast<long long>(m_iDuration) - m_iStartOffset - m_iEndOffset;
    return static_cast<int>(std::clamp<long long>(llUsable, INT_MIN, INT_MAX));
}

int AudioPresentation::setStartOffset(int iSeconds)
{
    m_iStartOffset = iSeconds;
    return _verifyDuration();
}

int AudioPresentation::setEndOffset(int iSeconds)
{
    m_iEndOffset = iSeconds;
    return _verifyDuration();
}

void AudioPresentation::_openOutput()
{
    if (!m_bUsable)
        return;
    AFfilesetup setup = afNewFileSetup();
    if (setup == AF_NULL_FILESETUP)
        return;
    afInitFileFormat(setup, AF_FILE_WAVE);
    afInitChannels(setup, AF_DEFAULT_TRACK, 1);
    afInitRate(setup, AF_DEFAULT_TRACK, k_iRate);
    afInitSampleFormat(setup, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, k_iSampleBits);
    // Whatever stands at the output's name that is not the engine's own file
    // is made anew; the audio file library owns the descriptor from here on.
    const auto file = _OutputFile(m_szOutputPath);
    const int iFd = file ? vek::OpenOwnFile(*file, O_RDWR | O_TRUNC | O_CLOEXEC, 0644) : -1;
    m_hOutput = iFd >= 0 ? afOpenFD(iFd, "w", setup) : AF_NULL_FILEHANDLE;
    afFreeFileSetup(setup);
    if (m_hOutput == AF_NULL_FILEHANDLE)
        engine::Trace("AudioPresentation unable to open temp output file - '%s'\n", m_szOutputPath.c_str());
}

void AudioPresentation::_closeOutput()
{
    if (m_hOutput != AF_NULL_FILEHANDLE) {
        afCloseFile(m_hOutput);
        m_hOutput = AF_NULL_FILEHANDLE;
    }
}

void AudioPresentation::_updateDifFlag(int iValid)
{
    if (!m_bUsable)
        return;
    if (_DIFAccess == nullptr ||
        _DIFAccess->Update(m_szOutputPath.c_str(), iValid == 1 ? "1" : "0") != DIFAccess::k_iDone)
        engine::Trace("AudioPresentation unable to update DIF key - '%s'\n", m_szOutputPath.c_str());
}

int AudioPresentation::_verifyDuration()
{
    const long lNeeded = (static_cast<long>(m_uFramesWritten) + k_iRate - 1) / k_iRate;
    if (static_cast<long>(getDuration()) < lNeeded) {
        resetAudioPresentation();
        return 0;
    }
    return 1;
}

int AudioPresentation::resetAudioPresentation()
{
    _updateDifFlag(0);
    _closeOutput();
    if (const auto file = _OutputFile(m_szOutputPath); m_bUsable && file)
        vek::RemoveFile(*file);
    resetSyncEntries();
    m_uFramesWritten = 0;
    m_iValidated = 1;
    m_bPublished = false;
    return 1;
}

bool AudioPresentation::_copyClip(AFfilehandle hClip, const char* pszClipPath, AFframecount iFrames,
                                  unsigned int& uCopied)
{
    // Clips are read as the output's own sample layout (16-bit mono), so the
    // buffer always matches what a read delivers.
    afSetVirtualSampleFormat(hClip, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, k_iSampleBits);
    afSetVirtualChannels(hClip, AF_DEFAULT_TRACK, 1);
    const float fFrameSize = afGetVirtualFrameSize(hClip, AF_DEFAULT_TRACK, 1);
    const size_t iFrameBytes = fFrameSize > 0 ? static_cast<size_t>(fFrameSize + 0.5f) : 2;
    std::vector<char> buffer(static_cast<size_t>(k_iChunkFrames) * iFrameBytes);

    while (static_cast<AFframecount>(uCopied) < iFrames) {
        const int iRead = afReadFrames(hClip, AF_DEFAULT_TRACK, buffer.data(), static_cast<int>(k_iChunkFrames));
        if (iRead < 0) {
            engine::Trace("AudioPresentation error reading from input file - '%s' errno = %d\n", pszClipPath, errno);
            return false;
        }
        if (iRead == 0)
            break;  // a clip shorter than its header says ends here
        const int iWritten = afWriteFrames(m_hOutput, AF_DEFAULT_TRACK, buffer.data(), iRead);
        if (iWritten < 0) {
            engine::Trace("AudioPresentation error writing to output file - '%s' errno = %d\n", m_szOutputPath.c_str(),
                          errno);
            return false;
        }
        uCopied += static_cast<unsigned int>(iWritten);
        if (iWritten < iRead) {
            engine::Trace("AudioPresentation error writing to output file - '%s' errno = %d\n", m_szOutputPath.c_str(),
                          errno);
            return false;
        }
    }
    return true;
}

int AudioPresentation::appendAudio(const char* pszClipPath)
{
    m_iValidated = 0;
    if (m_hOutput == AF_NULL_FILEHANDLE) {
        // Reopening starts the file anew: a published file is withdrawn
        // first and the frames before it no longer count.
        if (m_bPublished) {
            _updateDifFlag(0);
            m_bPublished = false;
        }
        m_uFramesWritten = 0;
        _openOutput();
    }
    bool bOk = false;
    if (m_hOutput == AF_NULL_FILEHANDLE) {
        engine::Trace("AudioPresentation unable to open output file - '%s'\n", m_szOutputPath.c_str());
    } else {
        const char* pszClip = pszClipPath != nullptr ? pszClipPath : "";
        // A clip named by a record, checked for reading under the page audio
        // clip's row: only a plain file inside the root is read, never what a
        // link, a FIFO or a device at the name leads to. The audio file
        // library owns the descriptor from here on.
        const int iFd = vek::OpenRecordFile<vek::PathRecordId::PageAudioClip>(pszClip, O_RDONLY);
        AFfilehandle hClip = iFd >= 0 ? afOpenFD(iFd, "r", AF_NULL_FILESETUP) : AF_NULL_FILEHANDLE;
        if (hClip == AF_NULL_FILEHANDLE) {
            engine::Trace("AudioPresentation unable to open input file - '%s'\n", pszClip);
        } else {
            const AFframecount iFrames = afGetFrameCount(hClip, AF_DEFAULT_TRACK);
            unsigned int uCopied = 0;
            bOk = iFrames <= 0 || _copyClip(hClip, pszClip, iFrames, uCopied);
            m_uFramesWritten += uCopied;
            afCloseFile(hClip);
        }
    }
    if (!bOk) {
        resetAudioPresentation();
        return 0;
    }
    return _verifyDuration();
}

int AudioPresentation::validateAudioPresentation()
{
    if (m_iValidated == 1)
        return 1;
    _closeOutput();
    if (_verifySyncDidNotChange() == 1) {
        m_iValidated = 1;
        _updateDifFlag(1);
        m_bPublished = true;
        return 1;
    }
    resetAudioPresentation();
    return 0;
}
