// The super-sequence builder: a flavour plays on the display engine as one
// super sequence, the lines of one sequence file per page put one after the
// other in time. The builder reads the flavour's pages of the sections
// "product", "sensor" and "misc" from the record database, shifts each
// page's start times behind the pages before it, cuts lines that would run
// past a page's duration, and hands the lines as a linked list to the
// command client, which sends and frees them. A copy of everything built
// goes to "/tmp/final.ausq".
//
// Sequence-file lines: fields separated by a backslash, the last one
// followed by two; field 4 is the line's duration and field 6 its start, in
// video fields (1/50 s on a PAL unit, else 1/60 s). A field beginning with
// "&" runs to the next "&" and may hold backslash escapes.
//
// Page files are named by records, so they are opened only as plain files
// inside the unit's root (no link followed, no wait on a FIFO or device,
// no ".."), and read a line of at most k_iMaxLine characters at a time: a
// NUL byte or a longer line ends the file's read with a message.
#pragma once

#include "foundation/db/RecordTypes.h"

#include <string>

namespace controller {

// One line of the super sequence, as it will be sent.
struct SeqCommandItem {
    SeqCommandItem* pNext = nullptr;
    SeqCommandItem* pPrev = nullptr;
    char* pszCommand = nullptr;  // owned (new[]), with its line feed
    int iCommandPos = 0;
};

// Frees one item and its text.
void FreeSeqCommandItem(SeqCommandItem* pItem);

class SEQBuilder {
public:
    static constexpr char k_szCopyFile[] = "/tmp/final.ausq";
    static constexpr int k_iStartField = 6;
    static constexpr int k_iDurationField = 4;
    // Fields a rewritten sequence line holds.
    static constexpr int k_iRewrittenFields = 11;
    // Characters of a sequence-file line, its line feed included.
    static constexpr int k_iMaxLine = 2047;

    // Clears the state and reads "c_video_standard".
    SEQBuilder();
    // Frees the lines of a build nobody took over.
    ~SEQBuilder();
    SEQBuilder(const SEQBuilder&) = delete;
    SEQBuilder& operator=(const SEQBuilder&) = delete;

    // Starts a build; lines of an earlier build that nobody took over are
    // freed.
    void Init();
    // The first item of the flavour value's super sequence, or null. The
    // caller takes the list over (each item freed with FreeSeqCommandItem).
    SeqCommandItem* BuildSequence(const char* pszFlavor);
    // The flavour's sequence folder into pszOut (size bytes; empty when missing).
    void GetTheSequencePath(const char* pszFlavor, char* pszOut, size_t iSize);
    // Adds the pages of one section; the result of the last page, or the
    // error of the record that stopped it.
    int CreateEVTList(const char* pszPath, const char* pszFlavor, const char* pszSection);
    // Adds sensor pages in rotation until the span (video fields) is filled.
    int CreateEVTList(const char* pszPath, const char* pszFlavor, unsigned uiSpan);
    // Appends the lines of one sequence file, read from iFd (which it takes
    // over; -1 with errno set when it did not open); 0, or -1 when it did not
    // open (pszFile: the system's path, for messages).
    int BuildTheList(const char* pszFile, int iFd, unsigned uiDuration);
    void AddDovrikCommand(const char* pszLine);
    unsigned GetPageStartTime();
    unsigned GetPageDuration();
    void UpdatePageStartTime(unsigned uiValue);
    void UpdatePageDurationTime(unsigned uiValue);
    // Reads the field after pszPos into pszField (delimiter cDelim); the
    // position reached, or null at the end of the text.
    const char* GetNextField(const char* pszPos, char* pszField, size_t iFieldSize, char cDelim);
    // 0 when the record was read into m_DifRecord, else the table's code.
    int ReadDifFile(const std::string& key);
    // Opens the record database as the process's table (the controller
    // uses the table it opened itself); 0, or -1 after a console line.
    int OpenDifFile();
    // One line on standard output: the text, the text and a second text,
    // the text and a number.
    static void DebugString(const char* pszText);
    static void DebugString(const char* pszText, const char* pszValue);
    static void DebugString(const char* pszText, int iValue);
    // Appends (bTruncate: empties first) the text to the copy file.
    void DebugTrace(const char* pszText, int bTruncate = 0);

    unsigned char VideoStandard() const { return m_ucVideoStandard; }
    unsigned char FieldRate() const { return m_ucFieldRate; }

private:
    // The text of field iField of m_szCommand, decoded.
    std::string _Field(int iField);
    // Puts the number in place of field iField of m_szCommand, leaving every
    // other byte of the line as it was.
    void _Splice(int iField, unsigned uiValue);
    // The page path: folder, "/", and the record's value without a final
    // line feed.
    std::string _PagePath(const char* pszFolder) const;
    // The fields of a duration record's seconds, rounded towards zero; a
    // value beyond what a line's times hold is held there with a message.
    unsigned _DurationFields(const std::string& key) const;
    // Frees the list of the current build.
    void _FreeList();

    unsigned char m_ucVideoStandard = 2;
    unsigned char m_ucFieldRate = 60;
    int m_iSensorIndex = 0;
    int m_bClampDuration = 0;
    DIF m_DifRecord{};
    unsigned m_uiLatestEnd = 0;
    unsigned m_uiTotal = 0;
    unsigned char m_bFirstFile = 1;
    char m_szField[1024] = {};
    char m_szCommand[2048] = {};
    SeqCommandItem* m_pCurrent = nullptr;
    SeqCommandItem* m_pFirst = nullptr;
    SeqCommandItem* m_pLast = nullptr;
};

}  // namespace controller
