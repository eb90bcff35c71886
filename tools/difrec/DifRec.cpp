/*
 * Runs the record commands on an open table and turns each outcome into an exit status. Get and
 * Dump place the table on a record with Find, First or Next, and ReadRec then reads the record at
 * that place, so the lookup has to come first. Put and Load both end in _Write. In Dump and Load a
 * record left out only marks the status and the work goes on, while a failed table read or write
 * ends the command.
 */
#include "tools/difrec/DifRec.h"

#include "foundation/db/RecordText.h"

#include <fnmatch.h>

#include <string>

DifRec::DifRec(DifTable<DB_CTree>& table, std::FILE* pOut, std::FILE* pErr) : m_Table(table), m_pOut(pOut), m_pErr(pErr)
{
}

int DifRec::Get(const char* pszKey)
{
    DIF record{};
    if (m_Table.Find(pszKey) != k_iDbOk) {
        std::fprintf(m_pErr, "difrec: no record %s\n", pszKey);
        return k_iLeftOut;
    }
    if (m_Table.ReadRec(&record) != k_iDbOk) {
        std::fprintf(m_pErr, "difrec: cannot read the record %s\n", pszKey);
        return k_iFailed;
    }
    return _Print(record) ? k_iDone : k_iLeftOut;
}

int DifRec::Put(const DIF& record) { return _Write(record); }

int DifRec::Dump(const char* pszPattern)
{
    int iStatus = k_iDone;
    for (int iFound = m_Table.First(); iFound == k_iDbOk; iFound = m_Table.Next()) {
        DIF record{};
        if (m_Table.ReadRec(&record) != k_iDbOk) {
            std::fprintf(m_pErr, "difrec: cannot read the record database\n");
            return k_iFailed;
        }
        // fnmatch needs a terminated string, and a stored key may fill its whole array.
        record.szProductID[sizeof record.szProductID - 1] = '\0';
        // With flags 0 a star also matches slashes and a leading period: "a*" takes "a/b".
        if (pszPattern != nullptr && fnmatch(pszPattern, record.szProductID, 0) != 0)
            continue;
        if (!_Print(record))
            iStatus = k_iLeftOut;
    }
    // The walk ended before the last key: the records past it were not read.
    if (m_Table.Error() != k_iDbNotFound) {
        std::fprintf(m_pErr, "difrec: cannot read the record database past the records printed (%d)\n",
                     m_Table.Error());
        return k_iFailed;
    }
    return iStatus;
}

int DifRec::Load(std::FILE* pFile, const char* pszName)
{
    int iStatus = k_iDone;
    // Holds the expiry for the next record line alone: after "# expires 500" the next record gets
    // 500 and the one after it 0. Empty lines and other comments in between leave it standing.
    uint32_t ulExpires = 0;
    std::string line;
    // A character more than the longest line is read, so that a longer line shows.
    for (long lLine = 1; record_text::ReadLine(pFile, line, record_text::k_MaxLine + 1); ++lLine) {
        uint32_t ulComment = 0;
        if (record_text::ParseExpiry(line, ulComment)) {
            ulExpires = ulComment;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        // A field a record cannot hold refuses the whole line, as put does.
        DIF record{};
        const char* pszFault = record_text::FieldOutOfRange(line);
        if (pszFault == nullptr && (!record_text::ParseLine(line, record) || record.szProductID[0] == '\0'))
            pszFault = "is no record line";
        if (pszFault != nullptr) {
            std::fprintf(m_pErr, "difrec: %s line %ld %s\n", pszName, lLine, pszFault);
            iStatus = k_iLeftOut;
            // The refused line uses up its expiry, or the next record would inherit it.
            ulExpires = 0;
            continue;
        }
        record.ulExpirationDate = ulExpires;
        ulExpires = 0;
        // A failed write stops the load; the records of earlier lines are already written.
        const int iWritten = _Write(record);
        if (iWritten != k_iDone)
            return iWritten;
    }
    if (std::ferror(pFile)) {
        std::fprintf(m_pErr, "difrec: cannot read %s\n", pszName);
        return k_iFailed;
    }
    return iStatus;
}

bool DifRec::_Print(const DIF& record)
{
    if (!record_text::LineHolds(record)) {
        // The precision bounds the read, as Get passes the key on without terminating it.
        std::fprintf(m_pErr, "difrec: the record %.*s does not fit on a line, left out\n",
                     static_cast<int>(sizeof record.szProductID), record.szProductID);
        return false;
    }
    if (record.ulExpirationDate != 0)
        std::fprintf(m_pOut, "%s\n", record_text::FormatExpiry(record.ulExpirationDate).c_str());
    std::fprintf(m_pOut, "%s\n", record_text::FormatLine(record).c_str());
    return true;
}

int DifRec::_Write(const DIF& record)
{
    const int iCode = m_Table.Update(record.szProductID, record);
    if (iCode != k_iDbOk) {
        std::fprintf(m_pErr, "difrec: cannot write the record %s (%d)\n", record.szProductID, iCode);
        return k_iFailed;
    }
    return k_iDone;
}
