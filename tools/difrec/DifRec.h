// The record tool's commands on an open record database: records are shown
// and taken as record text lines, a record's expiry time in the comment line
// before it, so that what the tool prints it can load again.
#pragma once

#include "foundation/db/DifDatabase.h"

#include <cstdio>

class DifRec {
public:
    // Exit statuses of the tool.
    static constexpr int k_iDone = 0;
    static constexpr int k_iLeftOut = 1;  // a record was missing or could not be shown or loaded
    static constexpr int k_iUsage = 2;    // the command line is wrong
    static constexpr int k_iFailed = 3;   // the record database or the input could not be read or written

    // Records are printed on pOut, messages on pErr.
    DifRec(DifTable<DB_CTree>& table, std::FILE* pOut, std::FILE* pErr);
    DifRec(const DifRec&) = delete;
    DifRec& operator=(const DifRec&) = delete;

    // Prints the record the key names (an alias is followed to the record it
    // names); k_iLeftOut when there is none.
    int Get(const char* pszKey);
    // Writes the record under its key, replacing one of that key.
    int Put(const DIF& record);
    // Prints, in key order, every record whose key matches the shell pattern
    // (null: every record).
    int Dump(const char* pszPattern);
    // Writes every record line of the file (pszName names it in messages);
    // comments and empty lines are passed over.
    int Load(std::FILE* pFile, const char* pszName);

private:
    // Prints the record's lines; false (after a message) when a line cannot
    // hold the record.
    bool _Print(const DIF& record);
    int _Write(const DIF& record);

    DifTable<DB_CTree>& m_Table;
    std::FILE* m_pOut;
    std::FILE* m_pErr;
};
