// The tabular parser: reads tabular weather records one at a time from a
// tabular record file (framed binary records) or from a raw record of the
// record database (fixed-width entries separated by '|'), converts each into
// its working record and lets the family's builder leave a select command
// (which finds the station's location) and an update list in the parser.
//
// Everything read comes from the outside feed: framed records whose length
// does not match their type, transfer entries with malformed fields and
// records whose texts hold the lists' item separator are refused, never
// built. Raw database records are read through g_pDifTable.
#pragma once

#include "foundation/core/PlainFiles.h"
#include "foundation/db/RecordTypes.h"
#include "update/ingest/PrsUtils.h"
#include "update/ingest/TabRecords.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

class USTabParser : public PrsUtils {
public:
    static constexpr int k_iBufferSize = 2049;
    static constexpr int k_iHOEntryWidth = 79;
    static constexpr int k_iForecastEntryWidth = 85;
    static constexpr int k_iWindDirections = 18;

    USTabParser();
    ~USTabParser();
    USTabParser(const USTabParser&) = delete;
    USTabParser& operator=(const USTabParser&) = delete;

    // Makes the named tabular file (a path on disk) the current one; the
    // same name keeps the open file at its position. The file is read
    // through iFd when it is given (the parser owns it then), else opened as
    // a plain file: a link or a FIFO at the name reads as no file.
    void SetFile(const vek::DiskPath& file, int iFd = -1);
    // True while a tabular file is open.
    bool IsFileOpen() const { return m_ifsTab.is_open(); }
    // Reads and processes the next record of the tabular file (made the
    // current one as SetFile makes it) or of the raw database record of
    // that name: negative at the end of the input or on an error, else the
    // builder's result (0 when nothing was built).
    int Parse(const vek::DiskPath& file);
    int ParseRecord(const char* pszRecordName);
    // Kind of the next framed record of the open file, its payload at the
    // start of the buffer; k_iKindEnd at the end, k_iKindRefused for a
    // record whose length does not match its type (it is passed over).
    int EQLREC(unsigned char* pBuffer, int iCapacity);
    // Kind of a raw database record, its entries in the buffer with every
    // '|' turned into a NUL; -1 when unreadable or of no known kind.
    int ReadFromDif(char* pBuffer, const char* pszKey, int iCapacity);
    // Reloads the wind-direction names from "WindDirectionLangXlate:<code>" records.
    void GetLangSpecificText();

    int BuildSqlHO(HO_Temp& rec);
    int BuildSqlF5(F5_Temp& rec);
    int BuildSqlFE(FE_Temp& rec);
    int BuildSqlTI(TI_Temp& rec);
    // Also read the record that follows; one that does not continue the
    // group is handed back through the pending flag, its kind and the buffer.
    int BuildSqlFZ(FZ_Temp& rec, int& riPending, int& riKind, unsigned char* pReadAhead);
    int BuildSqlFK(FK_Temp& rec, int& riPending, int& riKind, unsigned char* pReadAhead);

    // The time of the coming display hour; 0 when the clock cannot be read.
    time_t HODisplayHour();

    const char* SelectText() const { return m_pszSelect; }
    const char* UpdateText() const { return m_pszUpdate; }
    int EntryCount() const { return m_iEntryCount; }
    uint32_t RawExpiration() const { return m_ulRawExpiration; }
    // The process-wide wind-direction name of a code; null above 17.
    static const char* WindDirectionName(unsigned iCode);

private:
    // The record of the current file (iFileFlag set) or of the named raw record.
    int _Parse(const char* pszSource, int iFileFlag);
    int _ParseForecastEntries(const char* pBuffer, int iKind);
    int _Refuse(const char* pszWhat);
    void _Hand(const std::string& select, const std::string& update);

    std::map<int, std::string> m_HOKeys;
    std::map<int, std::string> m_F5Keys;
    std::map<int, std::string> m_FEKeys;
    std::map<int, std::string> m_FKKeys;
    std::map<int, std::string> m_FZKeys;
    std::map<int, std::string> m_TIKeys;
    DIF m_difRec;
    char* m_pszFile = nullptr;
    char* m_pszSelect = nullptr;
    char* m_pszUpdate = nullptr;
    int m_iEntryCount = 0;
    uint32_t m_ulRawExpiration = 0;
    vek::FdInStream m_ifsTab;
    // The record read ahead by a marine or index builder, handed to the next
    // Parse: one ingest's parser never hands it to another's.
    struct ReadAhead {
        int iPending = 0;
        int iKind = k_iKindEnd;
        unsigned char payload[k_iBufferSize] = {};
    };
    ReadAhead m_readAhead;
};
