// The ski report reader of the update daemon: on SK it reads the ski report
// file "/ski/skidata.ski" (a WDA list, the local resort list, the report rows
// in fixed columns and the regional resort list), selects this unit's resorts
// in three passes (local, regional, advertised), writes nine records per
// resort that expire 30 hours later, remembers which resort codes the local
// and regional passes wrote so the next run can delete them, and deletes the
// file when the whole run went through. Messages go to the console and to the
// error log "/zdn/log/SkiData_ERROR.log", which every run empties.
//
// Every text lands in a field of fixed capacity: a longer line of the file is
// cut to 99 characters, a value longer than its field is cut (report columns)
// or refused (codes that make keys), each with a message. A resort code that
// would make an unsafe record key (a blank, a quote, ';', '=', '/' and the
// like) refuses its row, and a region code beyond int its line.
#pragma once

#include "foundation/core/PlainFiles.h"
#include "foundation/db/RecordTypes.h"

#include <list>
#include <string>

struct Struct_RegCode_WDA {
    int nRegCode;
    char szWDA[8];
};

struct Struct_RegCode_ResCode {
    int nRegCode;
    char szResCode[8];
};

struct Struct_SkiData {
    char szResCode[8];
    char szResortName[22];
    char szSurfaceCode[9];
    char szSurfaceCondition[15];
    char szNewSnow[5];
    char szBaseMin[5];
    char szBaseMax[7];
    char szTrailsOpen[20];
    char szComment[35];
};

// A report row chosen for writing.
struct Struct_Final_Ski_Data : Struct_SkiData {};

class VEKSkiDataAppClass {
public:
    // Results of the readers and of the run.
    static constexpr int k_iDone = 1;
    static constexpr int k_iFailed = 2;
    static constexpr int k_iNothing = 0;

    // Expiration of the per-resort records: 30 hours after the run.
    static constexpr long k_lExpiresIn = 108000;

    VEKSkiDataAppClass();
    ~VEKSkiDataAppClass();
    VEKSkiDataAppClass(const VEKSkiDataAppClass&) = delete;
    VEKSkiDataAppClass& operator=(const VEKSkiDataAppClass&) = delete;

    // One run over the ski report file (the system's path, taken under
    // VEK_ROOT): 1 when all passes ran and the file was deleted, 2 when the
    // run stopped at a failure (the file stays).
    int Init(const char* pszPath);

    int ReadWDAFromDIF();
    int DeleteLastRunDIF_Entries();
    int DeleteDIF_Entries(const char* pszKey);
    int Read_Ski_Ad_Resorts();
    int nParseSkiData();
    int Get_Resort_Data();
    int nGetFinalData(const char* pszResCode);
    int Update_Append_DIF();
    void EraseLists();

    // Readers of the file's sections; each continues where the last stopped.
    int Read_RegCode_WDA();
    int Read_RegCode_ResCode();
    int Read_Ski_Data();

    // The line filter: the line itself, "" or "POLLEN".
    std::string nTrimUnwantedChars(char* pszLine);
    // The surface-condition text of a surface field.
    std::string strSurfaceCondition(std::string strField);
    // Removes c from both ends of pszText in place; the first remaining position.
    char* trim(char* pszText, char c);

private:
    // Reads the next line into m_szLine (cut to 99 characters with a
    // message); false when the stream had already met the end of the file.
    bool _ReadLine();
    // The leading number of a region-code token (0 without one) into
    // nRegion; false, with a line, when it lies outside nMin..INT_MAX.
    bool _ReadRegionCode(const std::string& token, int nMin, int& nRegion);
    // Console and error log.
    void _Both(const std::string& text);
    void _Log(const std::string& text);
    void _Console(const std::string& text);
    // Fills one row from a report line of at least 70 characters; false
    // when the name field yields no name.
    bool _FillRow(const char* pszLine, Struct_SkiData& row);
    // Copies text into a field of n characters, cutting it with a message.
    void _Put(char* pszField, size_t n, const std::string& text, const char* pszName);
    // Writes m_stDif under its key; 0 on success.
    int _WriteDif(const char* pszKey, const char* pszValue, uint32_t ulExpires);
    // Finds and reads a record into m_stDif: 0, or the failing call's code
    // with *pbFound telling which call failed.
    int _FindRead(const char* pszKey, bool* pbFound);
    void _CloseRun();

    DIF m_stDif;
    // The error log: the unit's own file in the shared log folder.
    vek::UniqueFd m_errorLog;
    vek::FdInStream m_ifSkiData;
    char m_cUpdateType = 'L';
    char m_szWDA[8];
    int m_nRegionCode = 0;
    std::list<Struct_RegCode_WDA> m_lstRegCodeWDA;
    std::list<Struct_RegCode_ResCode> m_lstRegCodeResCode;
    std::list<Struct_SkiData> m_lstSkiData;
    std::list<Struct_Final_Ski_Data> m_lstFinalSkiData;

    char m_szLine[100];
};
