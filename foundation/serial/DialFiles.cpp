/*
 * Turns the text lines of the dialing files into entries of pointers to their fields. _NextLine
 * opens the file on first use, finds the next line worth looking at and splits off its first
 * field; each Next fetches the remaining fields with _NextField and fills the caller's entry. The
 * Find methods rewind and call Next until an entry fits. Lines are cut up in place in the reader's
 * own buffer, so entries of different readers can be held at the same time.
 */
#include "foundation/serial/DialFiles.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/log/Console.h"

#include <cstring>

namespace {

const char* const k_pszBlanks = " \t\n";

}  // namespace

// Nothing is opened here, so a missing file shows only at the first read.
DialFileReader::DialFileReader(vek::FixedName file) : m_path(vek::WorkingFolder() / file) { m_acLine[0] = '\0'; }

DialFileReader::~DialFileReader()
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
}

// The stream stays open. Before the first read there is none, and that read starts at the top
// anyway.
void DialFileReader::Rewind()
{
    if (m_pFile != nullptr)
        std::rewind(m_pFile);
    // The count goes back with the stream so that reports name the right line.
    m_iLineNum = 0;
}

int DialFileReader::_NextLine(const char** ppszFirst, bool bTrace)
{
    // A failed open leaves m_pFile null, so the next call tries again.
    if (m_pFile == nullptr) {
        m_pFile = vek::OpenPlainStream(m_path);
        if (m_pFile == nullptr) {
            m_Cerr.ErrRet("Can't open %s", m_path.c_str());
            if (bTrace)
                vek::ConsoleErr("Can't open %s\n", m_path.c_str());
            return k_iCannotOpen;
        }
    }
    for (;;) {
        if (bTrace)
            vek::ConsoleErr("Reading %s\n", m_path.c_str());
        // fgets keeps one byte for the end mark, so at most 149 characters arrive at once. A read
        // error gives null too and is taken for the end of the file.
        if (std::fgets(m_acLine, sizeof(m_acLine), m_pFile) == nullptr) {
            if (bTrace)
                vek::ConsoleErr("Got EOF\n");
            return k_iEndOfFile;
        }
        ++m_iLineNum;
        // A last line without a line end works as well: strcspn then gives its whole length and
        // the write falls on the existing end byte.
        const size_t uiLength = std::strcspn(m_acLine, "\n");
        m_acLine[uiLength] = '\0';
        if (bTrace)
            vek::ConsoleErr("Got line: %s\n", m_acLine);
        if (uiLength == 0)
            continue;
        *ppszFirst = strtok_r(m_acLine, k_pszBlanks, &m_pszScan);
        if (*ppszFirst == nullptr)
            return k_iNoFirstField;
        // The test is on the first field, not the first character, so an indented '#' line is
        // skipped too.
        if ((*ppszFirst)[0] == '#')
            continue;
        return k_iEntryLine;
    }
}

const char* DialFileReader::_NextField(bool bRest)
{
    if (!bRest)
        return strtok_r(nullptr, k_pszBlanks, &m_pszScan);
    // The rest of the line after the previous field and its delimiter.
    if (m_pszScan == nullptr)
        return nullptr;
    // Only leading blanks go; those between the remaining words are kept.
    m_pszScan += std::strspn(m_pszScan, k_pszBlanks);
    if (*m_pszScan == '\0')
        return nullptr;
    const char* pszRest = m_pszScan;
    // Moves to the end byte, so a further call finds nothing and returns null.
    m_pszScan += std::strlen(m_pszScan);
    return pszRest;
}

long SystemFMgr::Next(System* pSystem)
{
    const char* pszFirst = nullptr;
    const int iLine = _NextLine(&pszFirst, false);
    if (iLine != k_iEntryLine && iLine != k_iNoFirstField)
        return k_iDialNoEntry;
    const char* apszFields[6] = {pszFirst};
    static const char* const k_apszNames[6] = {"name", "time", "type", "speed", "phone", "login"};
    // A line of blanks arrives with a null first field and is reported here as a missing 'name'.
    // With five fields apszFields[5] is null and 'login' is reported; words after the sixth are
    // left unread.
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            apszFields[i] = _NextField();
        if (apszFields[i] == nullptr) {
            m_Cerr.ErrRet("Missing '%s' field in Systems file %s, line %d", k_apszNames[i], m_path.c_str(), m_iLineNum);
            return k_iDialNoEntry;
        }
    }
    pSystem->m_pcName = apszFields[0];
    pSystem->m_pcTime = apszFields[1];
    pSystem->m_pcType = apszFields[2];
    pSystem->m_pcSpeed = apszFields[3];
    pSystem->m_pcPhone = apszFields[4];
    pSystem->m_pcLogin = apszFields[5];
    // The stream stands after the line just read, so handing this value to Position later resumes
    // with the following line.
    m_lFTell = std::ftell(m_pFile);
    return m_lFTell;
}

void SystemFMgr::Position(long lPos)
{
    if (m_pFile == nullptr)
        return;
    if (lPos == 0) {
        Rewind();
        return;
    }
    // A successful fseek also clears the end-of-file mark, so reading can go on after the end was
    // met.
    if (std::fseek(m_pFile, lPos, SEEK_SET) != 0)
        m_Cerr.SysErrRet("fseek error on file %s", m_path.c_str());
}

int DeviceFMgr::Next(Device* pDevice)
{
    const char* pszFirst = nullptr;
    const int iLine = _NextLine(&pszFirst, true);
    if (iLine != k_iEntryLine && iLine != k_iNoFirstField)
        return k_iDialNoEntry;
    const char* apszFields[5] = {pszFirst};
    static const char* const k_apszNames[5] = {"type", "Name", "line2", "Speed", "dialer"};
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            apszFields[i] = _NextField();
        if (apszFields[i] == nullptr) {
            m_Cerr.ErrRet("Missing '%s' field in Devices file %s, line %d", k_apszNames[i], m_path.c_str(), m_iLineNum);
            return k_iDialNoEntry;
        }
    }
    pDevice->m_pcType = apszFields[0];
    pDevice->m_pcName = apszFields[1];
    pDevice->m_pcLine2 = apszFields[2];
    pDevice->m_pcSpeed = apszFields[3];
    pDevice->m_pcDialer = apszFields[4];
    return k_iDialEntry;
}

// Type and speed are compared as text, so "9600" and "09600" differ. An incomplete line ends the
// search just as the end of the file does.
int DeviceFMgr::Find(Device* pDevice, const System* pSystem)
{
    vek::ConsoleErr("In DeviceFMgr::Find()\n");
    Rewind();
    while (Next(pDevice) == k_iDialEntry) {
        vek::ConsoleErr("Comparing [%s]:[%s] and [%s]:[%s]\n", pSystem->m_pcType, pSystem->m_pcSpeed, pDevice->m_pcType,
                        pDevice->m_pcSpeed);
        if (std::strcmp(pSystem->m_pcType, pDevice->m_pcType) == 0 &&
            std::strcmp(pSystem->m_pcSpeed, pDevice->m_pcSpeed) == 0)
            return k_iDialEntry;
    }
    return k_iDialNoEntry;
}

int DialerFMgr::Next(Dialer* pDialer)
{
    const char* pszFirst = nullptr;
    const int iLine = _NextLine(&pszFirst, true);
    if (iLine != k_iEntryLine && iLine != k_iNoFirstField)
        return k_iDialNoEntry;
    const char* apszFields[3] = {pszFirst, nullptr, nullptr};
    static const char* const k_apszNames[3] = {"type", "Substitution String", "ExpectSendStr"};
    for (int i = 0; i < 3; ++i) {
        // The third field takes the rest of the line, because a chat script is several words
        // divided by blanks.
        if (i > 0)
            apszFields[i] = _NextField(i == 2);
        if (apszFields[i] == nullptr) {
            m_Cerr.ErrRet("Missing '%s' field in Dialers file %s, line %d", k_apszNames[i], m_path.c_str(), m_iLineNum);
            vek::ConsoleErr("Missing '%s' field in Dialers file %s, line %d\n", k_apszNames[i], m_path.c_str(),
                            m_iLineNum);
            return k_iDialNoEntry;
        }
    }
    pDialer->m_pcName = apszFields[0];
    pDialer->m_pcSubStr = apszFields[1];
    pDialer->m_pcExpectSend = apszFields[2];
    return k_iDialEntry;
}

int DialerFMgr::Find(Dialer* pDialer, const Device* pDevice)
{
    vek::ConsoleErr("In DialerFMgr::Find()\n");
    // Starting from the top makes the result independent of earlier searches.
    Rewind();
    while (Next(pDialer) == k_iDialEntry) {
        vek::ConsoleErr("comparing [%s] and [%s]\n", pDialer->m_pcName, pDevice->m_pcDialer);
        if (std::strcmp(pDialer->m_pcName, pDevice->m_pcDialer) == 0) {
            vek::ConsoleErr("got dialer match\n");
            return k_iDialEntry;
        }
        vek::ConsoleErr("no dialer match\n");
    }
    return k_iDialNoEntry;
}
