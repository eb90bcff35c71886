// The older form of the tag-image decoder that the older ad-tag batch
// program carries: grey output only. It reads the same run-length tag images
// more simply than TagIn: the header's numbers as fixed three-digit fields,
// four bytes skipped before every line, no colour banks, no end marker and
// no check of a run against the end of its line. Every pixel becomes one
// grey level of the temporary SGI picture "temp.sgi" in the working folder,
// which Convert turns upright into the SGI picture beside the tag image (its
// path up to the first '.', then ".rgb"), with the channels it has.
//
// Unlike that program's decoder, this one never ends the process: data that
// end inside the picture stop the decoding, and the rows not reached read as
// zero.
#pragma once

#include "update/adtag/TagIn.h"

#include <cstdio>
#include <string>

namespace older {

class EsdIn {
public:
    static constexpr char k_szTempName[] = "temp.sgi";
    // Grey levels of colours 0, 1 and 2; any other colour is its own value.
    static constexpr int k_aiGrey[3] = {0, 55, 110};

    // Creates "temp.sgi" in the working folder, opens the tag image (the
    // system's path) and reads its header.
    EsdIn(const char* pszPath, int iUnused);
    ~EsdIn();
    EsdIn(const EsdIn&) = delete;
    EsdIn& operator=(const EsdIn&) = delete;

    // Decodes the picture and writes the output picture; 1 when it was
    // written, 0 when not.
    int Convert();

    // 1 when the file opened and its header was read.
    int InitEsdIn(const char* pszPath);
    // 0 for a header read whole, 1 otherwise.
    int ReadESDHeader(int iUnused);
    // The picture size from the header, and the temporary picture's SGI
    // header (dimension 2); returns the initialised flag.
    int GetImageInfo();
    // Decodes one line: its number, or -1 uninitialised or when the data
    // have ended.
    int GetNextLine();
    // Reads one run; 5, or 0 at the end of the data.
    int ReadESDPixelLine(ESDBytes* pstBytes);
    // Writes one run to the temporary picture.
    void DecompressScheme2(ESDBytes* pstSrcBytes);
    // Turns the temporary picture upright into the output picture and
    // removes it; 1, or 0 when it cannot be read or the output written.
    int FlipImage();

    const std::string& OutputName() const { return m_myname; }

private:
    void _CloseTemp();

    ESDHd m_stESDHeader{};
    FILE* m_InFile = nullptr;
    FILE* m_pTempFile = nullptr;
    int m_iInited = 0;
    int m_iVerbose = 0;
    int m_iCurrentLineNo = -1;
    int m_iEnded = 0;  // the data ended inside the picture
    char m_szWorkFileName[256] = {};
    int m_TotalPixels = 0;
    int m_XRes = 0;
    int m_YRes = 0;
    std::string m_myname;
};

}  // namespace older
