// The ad-tag builder: turns an ad-tag record file "/adtag/T.n4f" (fixed
// 130-byte records carrying tag scripts and tag images addressed to units)
// into this unit's tag T: the tag image decoded into "/adtag/T.vek", the
// product lines "g_tag_T_0001", ... laid out with the unit's outline fonts,
// the done marker "/adtag/T.n4f.log"; then the consumed record file and tag
// image are removed. The update daemon runs it per tag (TAG_CREATE), the
// program cuebatch over the whole folder.
//
// In the display-engine mode (SetSpeMode) the product is instead the
// display engine's product file "/zdn/spedata/tmp_T.prd", and the tag image
// and its decoded picture lie in "/zdn/elements". Neither program selects
// that mode; Initialize returns to the record mode.
//
// Records go through the process-wide table g_pDifTable, which the program
// opened before. Tag names reach paths and record keys: a name that is not
// a plain file name or that would make a key too long is refused.
#pragma once

#include <cstdint>
#include <string>

class CUEBATCH {
public:
    static constexpr int k_iRecordSize = 130;
    static constexpr int k_iScriptSize = 5120;
    // Longest tag name: its longest record key ("c_T_product_duration_00")
    // must fit a record's key field.
    static constexpr int k_iMaxTagName = 40;

    // Output modes.
    static constexpr int k_iRecordMode = 0;
    static constexpr int k_iDisplayEngineMode = 1;

    CUEBATCH();

    // Resets the builder (record mode) and reads this unit's identifiers;
    // returns 1.
    int Initialize();
    // Any mode but k_iRecordMode builds the display engine's product file.
    void SetSpeMode(int iMode) { m_iSpeMode = iMode; }
    int SpeMode() const { return m_iSpeMode; }
    // Processes "/adtag/<name>.n4f", opened here when iFd is below 0, else
    // read from iFd (positioned at its start). The descriptor is closed
    // here in both cases. 1 when a product was built and the done marker
    // written, else 0. A tag refused for a truncated or malformed tag image
    // or a text its product cannot hold builds nothing and loses its record
    // file, its tag image and what was converted from it.
    int ProcessTagFile(const char* pszTagName, int iFd);
    // Processes every "<name>.n4f" of the folder (the system's path); 1
    // when the whole folder was read, 0 when it cannot be opened or an entry
    // cannot be examined.
    int ProcessTagDir(const char* pszDir);
    // 1 when the record addresses this unit.
    int ForThisNexo(const uint8_t* pRecord);

    static int GetNumeric(const uint8_t* pBlock, int iOffset);
    static void GetStr(char* pszDest, const uint8_t* pBlock, int iOffset, int n);
    // The height of the first item of the comma-separated value that begins
    // with "HGT=" and has a non-zero number; 0 for none. The value is cut up.
    static int GetHeight(char* pszValue);
    // Writes the product lines of the tag in m_szTagName; returns 1.
    int BuildDif(const uint8_t* pScript, const char* pszImagePath, int iWidth, int iHeight);
    // Writes the display engine's product file of the tag in m_szTagName;
    // 1, or 0 when the file cannot be created. The width is not used.
    int BuildSPE(const uint8_t* pScript, const char* pszImagePath, int iWidth);
    // Puts a backslash before every backslash and every double quote.
    static void EscString(std::string& text);

private:
    // True, with a line, when a text of the script cannot stand in the
    // mode's product: a double quote or a line break in a product line's
    // quoted text, a line break in the display engine's file.
    bool _HasRefusedText(const uint8_t* pScript) const;
    // Reads a record of the table into pszOut (32 characters); false when
    // it is missing or unreadable.
    bool _ReadIdentifier(const char* pszKey, char* pszOut);
    int _WriteLine(int iLine, const std::string& value);

    int m_iSpeMode = k_iRecordMode;
    int m_SrcFd = -1;
    int m_iFontHeight[2][256];
    char m_szTagName[k_iMaxTagName + 1];
    char m_szAffiliate[32];
    int m_iAffiliate = 0;
    char m_szNexoId[32];
    int m_iNexoId = 0;
    char m_szDma[32];
    int m_iDma = 0;
    char m_szAdi[32];
    int m_iAdi = 0;
    char m_szWdaId[32];
    char m_szWdrId[32];
    char m_szCountyCode[32];
    char m_szNwsZone[32];
};
