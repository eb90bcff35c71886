/*
 * Loads two record text files into two lists and prints the records of one list that do or do not
 * have a partner in the other. ReadFilesIntoLists empties both lists and fills them through
 * ReadAsciiFile and AddNode, so it has to run before ExecRecCmp, which only reads them. Selected
 * records go to standard output in the order of their file, while errors and PrintList go to
 * standard error, so the result can be redirected on its own.
 */
#include "tools/reccmp/RecCmp.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/RecordText.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Closes a file read with stdio.
struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

}  // namespace

int RecCmp::ReadFilesIntoLists(const char* pszName1, const char* pszName2)
{
    m_szFileName1 = pszName1;
    m_szFileName2 = pszName2;
    InitList1();
    InitList2();
    if (!ReadAsciiFile(1, pszName1)) {
        std::fprintf(stderr, "Error: ascii data source file: %s cannot be opened.\n", pszName1);
        return 0;
    }
    if (!ReadAsciiFile(2, pszName2)) {
        std::fprintf(stderr, "Error: acsii data source file: %s cannot be opened.\n", pszName2);
        return 0;
    }
    return 1;
}

int RecCmp::ReadAsciiFile(int iList, const char* pszName)
{
    std::unique_ptr<std::FILE, FileCloser> file(vek::OpenPlainStream(vek::CommandLinePath(pszName)));
    if (!file)
        return 0;
    std::string line;
    // One record serves for all lines: AddNode stores a copy, so the next ParseLine cannot change
    // what the list holds.
    DIF record;
    // A line that ParseLine refuses is skipped without a message.
    while (record_text::ReadLine(file.get(), line, k_MaxLine)) {
        if (record_text::ParseLine(line, record) && !AddNode(iList, record))
            std::fprintf(stderr, "Malloc failed. could not add new dif record: %s\n", record.szProductID);
    }
    // A file that fails part-way (a folder, an I/O error) was not read.
    return std::ferror(file.get()) ? 0 : 1;
}

int RecCmp::AddNode(int iList, const DIF& record)
{
    try {
        _List(iList).push_back(record);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

void RecCmp::PrintList(int iList) const
{
    int iPosition = 0;
    for (const DIF& record : _List(iList))
        std::fprintf(stderr, "%4d [%s]:[%s]\n", iPosition++, record.szProductID, record.szData);
}

// For each record of the outer list the inner list is searched from its
// start for the first match: equal keys for -p and -R, equal keys and values
// for any other key option.
void RecCmp::ExecRecCmp(const char* pszMode, const char* pszKey) const
{
    const bool bSecondFirst = std::strcmp(pszMode, "-d2") == 0;
    const bool bMissing = bSecondFirst || std::strcmp(pszMode, "-d1") == 0;
    const bool bBoth = std::strcmp(pszMode, "-i") == 0;
    const bool bChanged = std::strcmp(pszKey, "-R") == 0;
    const bool bKeysOnly = bChanged || std::strcmp(pszKey, "-p") == 0;
    // The printed record comes from the outer list, so -i with -R shows the value of file 1.
    const RecordList& outer = _List(bSecondFirst ? 2 : 1);
    const RecordList& inner = _List(bSecondFirst ? 1 : 2);

    for (const DIF& record : outer) {
        const DIF* pMatch = nullptr;
        for (const DIF& candidate : inner) {
            if (std::strcmp(record.szProductID, candidate.szProductID) == 0 &&
                (bKeysOnly || std::strcmp(record.szData, candidate.szData) == 0)) {
                pMatch = &candidate;
                break;
            }
        }
        // With -R a match is printed when the values differ, whatever the mode. If list 1 holds
        // a=1 and b=2 and list 2 holds a=3, -d1 -R prints a and b, but -i -R prints only a.
        bool bPrint = false;
        if (pMatch != nullptr)
            bPrint = bChanged ? std::strcmp(record.szData, pMatch->szData) != 0 : bBoth;
        else
            bPrint = bMissing;
        if (bPrint)
            std::printf("%s\n", record_text::FormatLine(record).c_str());
    }
}
