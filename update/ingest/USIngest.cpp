#include "update/ingest/USIngest.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"
#include "foundation/packet/CmdData.h"
#include "foundation/packet/Packet.h"
#include "update/ingest/IngestStartup.h"
#include "update/ingest/USTabParser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr const char* k_szTabPattern = "*.tab";
constexpr const char* k_szUpdateWord = "UPDATE ";

void _Line(const std::string& text)
{
    vek::ConsoleOut("%s\n", text.c_str());
    vek::ConsoleFlush();
}

bool _IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* _SkipBlanks(const char* p)
{
    while (*p != '\0' && _IsBlank(*p))
        ++p;
    return p;
}

// Reads a value from p up to the ';' that ends the item (consumed) or the
// end of the list. A value that begins with a double quote runs to the
// closing quote, a backslash taking the next character literally; what
// follows the closing quote up to the ';' is kept as it stands.
const char* _ReadValue(const char* p, std::string& value)
{
    value.clear();
    if (*p == '"') {
        for (++p; *p != '\0' && *p != '"'; ++p) {
            if (*p == '\\' && p[1] != '\0')
                ++p;
            value += *p;
        }
        if (*p == '"')
            ++p;
    }
    while (*p != '\0' && *p != ';')
        value += *p++;
    if (*p == ';')
        ++p;
    return p;
}

// A copy of a configured text; null for an empty one.
std::unique_ptr<char[]> _ConfiguredText(const char* pszText, size_t iSize)
{
    const std::string text(pszText, strnlen(pszText, iSize));
    if (text.empty())
        return nullptr;
    auto pszCopy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(pszCopy.get(), text.c_str(), text.size() + 1);
    return pszCopy;
}

}  // namespace

USIngest::USIngest() : VEKAppClass(g_eKeepPriorityFrame)
{
    if (::PostData != 0 || DumpData == 0)
        _ReadSendConfiguration();
    m_pSelector = std::make_unique<Select>(g_pDifTable);
    m_ulExpiration = 0;
}

USIngest::~USIngest()
{
    m_pSelector.reset();
    m_sendSocket.Close();
}

void USIngest::_ReadSendConfiguration()
{
    if (GetConfigurationItem("USINGEST", nullptr, &m_ConfigItem) < 0) {
        _Line("ERROR finding Configuration Info. Quitting...");
        std::exit(1);
    }
    if (m_ConfigItem.ucType != k_ucCfgSender)
        return;
    const PORT& sender = m_ConfigItem.USINGEST.Sender;
    m_pszSendHost = _ConfiguredText(sender.szHost, sizeof sender.szHost);
    m_pszSendPort = _ConfiguredText(sender.szPort, sizeof sender.szPort);
    const std::string appName(m_ConfigItem.szAppName, strnlen(m_ConfigItem.szAppName, sizeof m_ConfigItem.szAppName));
    _Line("Configuration Info for " + appName + ":");
    _Line(std::string("   Sender Host = ") + (m_pszSendHost ? m_pszSendHost.get() : ""));
    _Line(std::string("   Sender Port = ") + (m_pszSendPort ? m_pszSendPort.get() : ""));
}

int USIngest::DoIngester(const char* pszParameter)
{
    _Line(std::string("Got The Input As :: ") + (pszParameter != nullptr ? pszParameter : ""));
    const int iResult = IngestTabular(m_pszSendHost.get(), m_pszSendPort.get(), "", pszParameter);
    std::fputs(".", stderr);
    return iResult;
}

int USIngest::IngestTabular(const char* pszHost, const char* pszPort, const char* pszDirectory, const char* pszName)
{
    const bool bPosting = ::PostData != 0 || DumpData == 0;
    if (bPosting && (pszHost == nullptr || pszPort == nullptr || pszDirectory == nullptr || pszName == nullptr))
        return k_iIngestFailed;
    if (pszName == nullptr)
        return k_iIngestFailed;
    m_iFailedWrites = 0;
    USTabParser parser;
    int iResult;
    if (fnmatch(k_szTabPattern, pszName, 0) == 0) {
        const std::string path = std::string(pszDirectory != nullptr ? pszDirectory : "") + "/" + pszName;
        _Line("Calling tabular parser with file " + path);
        const auto name = vek::ReadName::Check(path);
        // The name comes from a command: it is opened only as a plain file
        // inside the unit's root, never through a link or a FIFO. The parser
        // reads an unopenable file as one that is used up; it is told apart
        // here, so a missing or refused file is never reported as ingested.
        // The parser is handed the file and knows it by its name through
        // the checked folder.
        const auto file = name ? std::optional<vek::NamedFile>(std::in_place, *name) : std::nullopt;
        const int iFd = file ? file->Open(O_RDONLY) : -1;
        if (iFd < 0) {
            const int iError = name ? errno : EACCES;
            _Line("Tabular :: Cannot open " + path);
            _Line(std::string("Tabular :: ") + std::strerror(iError));
            return k_iIngestNoFile;
        }
        parser.SetFile(file->Path(), iFd);
        // Records of a file never carry the expiry of a raw record read
        // by an earlier command.
        m_ulExpiration = 0;
        while ((iResult = parser.Parse(file->Path())) >= 0) {
            if (iResult > 0 && _Apply(parser) < 0)
                return k_iIngestFailed;
        }
        // The parser's end of the file: every record was read.
        iResult = k_iIngestDone;
    } else {
        _Line(std::string("Not a file,Dif Entry to be Searched For: ") + pszName);
        iResult = parser.ParseRecord(pszName);
        if (iResult < 0) {
            _Line("Error IN Parsing Tabular Data ");
            return iResult;
        }
        m_ulExpiration = parser.RawExpiration();
        if (iResult > 0 && (iResult = _Apply(parser)) < 0)
            return iResult;
    }
    if (m_iFailedWrites > 0) {
        _Line("Tabular :: " + std::to_string(m_iFailedWrites) + " record writes failed");
        return k_iIngestWritesFailed;
    }
    return iResult;
}

int USIngest::_Apply(const USTabParser& parser)
{
    const char* pszCode = m_pSelector->ExecHostCommands(parser.SelectText());
    if (pszCode == nullptr)
        return 1;
    // The interpreter's result lives only until its next command.
    const std::string code = pszCode;
    if (SplitStrings(1, parser.UpdateText(), code.c_str()) == -1) {
        _Line("Tabular :: Error IN Split Strings :: ");
        return -1;
    }
    return 0;
}

int USIngest::SplitStrings(int iReplace, const char* pszList, const char* pszCode)
{
    if (pszList == nullptr)
        return -1;
    std::string key, value;
    const char* p = _SkipBlanks(pszList);
    while (*p != '\0') {
        key.clear();
        if (std::strncmp(p, k_szUpdateWord, std::strlen(k_szUpdateWord)) == 0) {
            // "UPDATE key=value;": the key runs to the first '='.
            p += std::strlen(k_szUpdateWord);
            while (*p != '\0' && *p != '=' && *p != ';')
                key += *p++;
            if (*p == '=')
                ++p;
        } else {
            while (*p != '\0' && !_IsBlank(*p) && *p != ';')
                key += *p++;
            p = _SkipBlanks(p);
        }
        p = _SkipBlanks(_ReadValue(p, value));
        if (key.empty())
            continue;
        if (key.size() > k_iMaxKey || value.size() > k_iMaxValue) {
            ++m_iFailedWrites;
            _Line("Tabular :: refused an item too long for a record: " + key.substr(0, k_iMaxKey));
            continue;
        }
        char szKey[k_iMaxKey + 1];
        std::memcpy(szKey, key.c_str(), key.size() + 1);
        if (iReplace != 0 && ReplaceWildCard(szKey, pszCode) == -1) {
            _Line("Error In Replace Wild Card Routine :: ");
            return -1;
        }
        _Write(szKey, value.c_str());
    }
    return 0;
}

void USIngest::_Write(const char* pszKey, const char* pszValue)
{
    DIF record;
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.szProductID, pszKey);
    std::strcpy(record.szData, pszValue);
    record.ulExpirationDate = m_ulExpiration;
    const int iResult = g_pDifTable != nullptr ? g_pDifTable->Update(pszKey, record) : k_iDbNoKit;
    if (iResult != k_iDbOk)
        ++m_iFailedWrites;
}

int USIngest::ReplaceWildCard(char* pszKey, const char* pszCode)
{
    if (pszKey == nullptr || pszCode == nullptr)
        return -1;
    for (char* p = pszKey; *p != '\0'; ++p) {
        if (*p != '?')
            continue;
        if (*pszCode == '\0')
            return -1;
        *p = *pszCode++;
    }
    return 0;
}

int USIngest::GetChoice()
{
    std::cin.tie(&std::cout);
    std::cout << "\n EUR Ingest Program -- Interactive Mode\n"
              << "\t 1. Tabular (Hourly Observation) Data\n"
              << "\t 2. Cities (5 Day) Forecast Data\n"
              << "\t 3. Narrative (36 Hour Forecast) Data\n"
              << "Select your choice(0-3):";
    int iChoice = 0;
    std::cin >> iChoice;
    return iChoice;
}

int USIngest::PostData(const char* pszHost, const char* pszPort, QUAVData& record)
{
    record.Print(1);
    if (pszHost == nullptr || pszPort == nullptr)
        return -1;
    if (m_sendSocket.Open(pszHost, pszPort) < 0) {
        m_sendSocket.Close();
        return -1;
    }
    Packet packet(&m_sendSocket);
    record.Serialize(packet);
    const int iResult = packet.Send();
    if (iResult == k_iPacketSendRefused)
        m_sendSocket.Close();
    _Line("Sent:" + std::to_string(iResult) + " bytes. ");
    return iResult;
}
