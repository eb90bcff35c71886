// Compares two text files of DIF records: the records one file has and the
// other lacks, the records both have, or the records whose value changed.
#pragma once

#include "foundation/db/RecordTypes.h"

#include <list>
#include <string>

class RecCmp {
public:
    // Longest line of a record text file; the rest of a longer line is cut.
    static constexpr size_t k_MaxLine = 2119;

    RecCmp() = default;
    RecCmp(const RecCmp&) = delete;
    RecCmp& operator=(const RecCmp&) = delete;

    // Reads the first file into list 1 and the second into list 2; 1 when
    // both were read, 0 (after the file's error message) when one was not.
    int ReadFilesIntoLists(const char* pszName1, const char* pszName2);
    // Appends the records of the file to list 1 or 2; 1 when read, 0 when not.
    int ReadAsciiFile(int iList, const char* pszName);
    // Appends a copy of the record to list 1 or 2; 0 when no memory was left.
    int AddNode(int iList, const DIF& record);
    void InitList1() { m_List1.clear(); }
    void InitList2() { m_List2.clear(); }
    // Lists the records of list 1 or 2 on standard error.
    void PrintList(int iList) const;
    // Prints on standard output the records the mode and key select.
    void ExecRecCmp(const char* pszMode, const char* pszKey) const;

    size_t Count(int iList) const { return _List(iList).size(); }

private:
    using RecordList = std::list<DIF>;

    const RecordList& _List(int iList) const { return iList == 2 ? m_List2 : m_List1; }
    RecordList& _List(int iList) { return iList == 2 ? m_List2 : m_List1; }

    RecordList m_List1;
    RecordList m_List2;
    std::string m_szFileName1;
    std::string m_szFileName2;
};
