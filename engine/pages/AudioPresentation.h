// The audio of one page for one length: clip files appended one after
// another into "/zdn/product/<page>.wav_<seconds>", checked against the
// length and published through a flag record named like the file ("1" when
// the file is complete and its sync entries held, "0" otherwise).
#pragma once

#include "engine/pages/Presentation.h"

#include <audiofile.h>

#include <string>

class AudioPresentation : public Presentation {
public:
    static constexpr int k_iRate = 44100;

    AudioPresentation(const char* pszPageName, int iDuration);
    ~AudioPresentation() override;

    // The usable duration: duration less the start and end offsets, held to
    // the ends of int.
    int getDuration() const;
    void setAttenuation(int iAttenuation) { m_iAttenuation = iAttenuation; }
    int getAttenuation() const { return m_iAttenuation; }
    int setStartOffset(int iSeconds);
    int setEndOffset(int iSeconds);
    const char* getOutputPath() const { return m_szOutputPath.c_str(); }

    int appendAudio(const char* pszClipPath);
    int validateAudioPresentation();
    int resetAudioPresentation();

private:
    void _openOutput();
    void _closeOutput();
    void _updateDifFlag(int iValid);
    int _verifyDuration();
    // Copies one clip into the output; false on a read or write error.
    bool _copyClip(AFfilehandle hClip, const char* pszClipPath, AFframecount iFrames, unsigned int& uCopied);

    std::string m_szOutputPath;
    AFfilehandle m_hOutput = AF_NULL_FILEHANDLE;
    int m_iAttenuation = 0;
    unsigned int m_uFramesWritten = 0;
    int m_iDuration;
    int m_iStartOffset = 0;
    int m_iEndOffset = 0;
    int m_iValidated = 1;
    // The flag record reads "1" for the file now on disk.
    bool m_bPublished = false;
    // False when the page name cannot be part of a file name or makes a flag
    // record name too long for a record: nothing is written or removed then.
    bool m_bUsable;
};
