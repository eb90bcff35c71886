#include "tools/reccmp/RecCmp.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Closes a file read with stdio.
struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

int16_t ParseShort(const std::string& field)
{
    return static_cast<int16_t>(std::strtol(field.c_str(), nullptr, 10));
}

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

// Reads one line without its newline; only its first k_MaxLine characters
// are kept, the rest of a longer line is passed over. False at the end of
// the file or on a read error.
bool RecCmp::_ReadLine(std::FILE* pFile, std::string& line)
{
    line.clear();
    int c = std::getc(pFile);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = std::getc(pFile)) {
        if (line.size() < k_MaxLine)
            line.push_back(static_cast<char>(c));
    }
    return !std::ferror(pFile);
}

int RecCmp::ReadAsciiFile(int iList, const char* pszName)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(pszName, "r"));
    if (!file)
        return 0;
    std::string line;
    DIF record;
    while (_ReadLine(file.get(), line)) {
        if (ParseLine(line, record) && !AddNode(iList, record))
            std::fprintf(stderr, "Malloc failed. could not add new dif record: %s\n", record.szProductID);
    }
    // A file that fails part-way (a folder, an I/O error) was not read.
    return std::ferror(file.get()) ? 0 : 1;
}

bool RecCmp::ParseLine(const std::string& line, DIF& record)
{
    if (line.empty() || line[0] == '#')
        return false;
    const size_t comma1 = line.find(',');
    const size_t comma2 = comma1 == std::string::npos ? comma1 : line.find(',', comma1 + 1);
    const size_t comma3 = comma2 == std::string::npos ? comma2 : line.find(',', comma2 + 1);
    if (comma3 == std::string::npos)
        return false;

    std::memset(&record, 0, sizeof record);
    std::string key;
    for (size_t i = 0; i < comma1 && key.size() < k_MaxKey; ++i) {
        if (line[i] != '"')
            key.push_back(line[i]);
    }
    std::memcpy(record.szProductID, key.data(), key.size());
    record.iDataType = ParseShort(line.substr(comma1 + 1, comma2 - comma1 - 1));
    record.iSegment = ParseShort(line.substr(comma2 + 1, comma3 - comma2 - 1));

    // The opening quote after the third comma is skipped, one closing quote
    // at the very end is dropped; commas inside belong to the value.
    std::string value = comma3 + 2 <= line.size() ? line.substr(comma3 + 2) : std::string();
    if (!value.empty() && value.back() == '"')
        value.pop_back();
    value.resize(std::min(value.size(), k_MaxValue));
    std::memcpy(record.szData, value.data(), value.size());
    record.ulExpirationDate = 0;
    return true;
}

std::string RecCmp::FormatRecord(const DIF& record)
{
    return "\"" + std::string(record.szProductID, strnlen(record.szProductID, sizeof record.szProductID)) + "\"," +
           std::to_string(record.iDataType) + "," + std::to_string(record.iSegment) + ",\"" +
           std::string(record.szData, strnlen(record.szData, sizeof record.szData)) + "\"";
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
        bool bPrint = false;
        if (pMatch != nullptr)
            bPrint = bChanged ? std::strcmp(record.szData, pMatch->szData) != 0 : bBoth;
        else
            bPrint = bMissing;
        if (bPrint)
            std::printf("%s\n", FormatRecord(record).c_str());
    }
}
