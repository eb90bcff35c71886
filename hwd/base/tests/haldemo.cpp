// A small daemon on the hardware-daemon base for its end-to-end tests.
//   haldemo [-log|-table] ID NAME
// Connects to YMR and registers (-log: with the text event log, -table: with
// the event-log table, both without the tokenizer), then takes one command a
// line on standard input:
//   OPEN | UPDATE key value | GET key | CLOSE | RECONNECT | STATE | QUIT
//   PUT key type segment expiration value   (a record written as given)
// and prints each operation's result.
#include "hwd/base/VEKHalAppClass.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Derives from the base to reach its protected members, which the GET, PUT, RECONNECT and STATE
// commands print or use directly.
class HalDemo : public VEKHalAppClass {
public:
    HalDemo(VEKHalEventLog eLog, VEKHalParser eParser) : VEKHalAppClass(eLog, eParser) {}

    // false after QUIT.
    bool Command(char* pszLine)
    {
        std::string word, rest;
        if (m_prsr != nullptr) {
            m_prsr->ParserStr(pszLine);
            const char* pszWord = m_prsr->ParserGetNextSymbol(" ,");
            word = pszWord != nullptr ? pszWord : "";
            // The rest is asked for only after a word was found, with no delimiters, so that a
            // value may contain spaces and commas.
            const char* pszRest = word.empty() ? nullptr : m_prsr->ParserGetNextSymbol("");
            rest = pszRest != nullptr ? pszRest : "";
        } else {
            // Without a tokenizer the line is split at its first space: "GET k1" gives "GET" and
            // "k1", and "OPEN" gives an empty rest.
            const char* pszSpace = std::strchr(pszLine, ' ');
            word = pszSpace != nullptr ? std::string(pszLine, static_cast<size_t>(pszSpace - pszLine))
                                       : std::string(pszLine);
            rest = pszSpace != nullptr ? pszSpace + 1 : "";
        }
        if (word == "OPEN") {
            std::printf("OpenDifFile=%d\n", OpenDifFile());
        } else if (word == "UPDATE") {
            // Only the first space separates key and value: "k1 a b" stores "a b" under "k1". With
            // no space the whole rest is the key and the value is empty.
            const size_t space = rest.find(' ');
            const std::string key = rest.substr(0, space);
            const std::string value = space == std::string::npos ? "" : rest.substr(space + 1);
            std::printf("UpdateDifFile=%d\n", UpdateDifFile(key.c_str(), value.c_str()));
        } else if (word == "GET") {
            const int iResult = GetDifRec(rest.c_str());
            // After a failed read the data prints as empty, but the three numbers are whatever
            // m_dif_rec holds at that moment.
            std::printf("GetDifRec=%d type=%d segment=%d expiration=%u data=[%s]\n", iResult, m_dif_rec.iDataType,
                        m_dif_rec.iSegment, m_dif_rec.ulExpirationDate, iResult == 0 ? m_dif_rec.szData : "");
        } else if (word == "PUT") {
            DIF record{};
            unsigned uiExpiration = 0;
            int iType = 0, iSegment = 0, iUsed = 0;
            // %n is not counted, so four conversions make a full command. The blank before it
            // skips to the value: for "k1 1 2 30 abc" iUsed becomes 10, the offset of "abc".
            if (std::sscanf(rest.c_str(), "%63s %d %d %u %n", record.szProductID, &iType, &iSegment, &uiExpiration,
                            &iUsed) < 4) {
                std::printf("PUT key type segment expiration value\n");
            } else {
                std::snprintf(record.szData, sizeof record.szData, "%s", rest.c_str() + iUsed);
                record.iDataType = static_cast<int16_t>(iType);
                record.iSegment = static_cast<int16_t>(iSegment);
                record.ulExpirationDate = uiExpiration;
                // Goes to the table directly, because UpdateDifFile would write type, segment and
                // expiration as 0. With no table open it prints -9.
                std::printf("Put=%d\n", m_pDifTable != nullptr ? m_pDifTable->Update(record.szProductID, record) : -9);
            }
        } else if (word == "CLOSE") {
            std::printf("CloseDifFile=%d\n", CloseDifFile());
        } else if (word == "RECONNECT") {
            // Calls OpenYMRConnection and not Reconnect: on a connection that is already open
            // nothing changes, and both comparisons print 1.
            const Packet* pBefore = &m_Link.Messages();
            const int iFd = m_Link.Socket().GetSocketFd();
            OpenYMRConnection();
            std::printf("same packet=%d same socket=%d\n", pBefore == &m_Link.Messages(),
                        iFd == m_Link.Socket().GetSocketFd());
        } else if (word == "STATE") {
            std::printf("open=%d ack=[%s] params=%d command=%d parser=%d\n", m_Link.IsOpen() ? 1 : 0, m_pCurrentAck,
                        m_pszParams != nullptr, m_pszCommand != nullptr, m_prsr != nullptr);
        } else if (word == "QUIT") {
            return false;
        } else {
            std::printf("unknown [%s]\n", word.c_str());
        }
        // Output to a pipe is buffered, so without the flush a test waiting for the result before
        // its next command would hang.
        std::fflush(stdout);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    VEKHalEventLog eLog = g_eHalNoEventLog;
    int iFirst = 1;
    if (argc > 1 && std::strcmp(argv[1], "-log") == 0) {
        eLog = g_eHalTextEventLog;
        iFirst = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "-table") == 0) {
        eLog = g_eHalTableEventLog;
        iFirst = 2;
    }
    // Exactly two arguments must follow the option: "-log 7 demo" gives argc 4 and iFirst 2, "7
    // demo" gives 3 and 1.
    if (argc - iFirst != 2) {
        std::fprintf(stderr, "Usage: %s [-log|-table] ID NAME\n", argv[0]);
        return 2;
    }
    // The tokenizer is present only without a log, so the choice of option also decides which way
    // Command splits its lines.
    HalDemo demo(eLog, eLog == g_eHalNoEventLog ? g_eHalWithParser : g_eHalNoParser);
    // Init reads entries 1 and 2, so the pointer is moved to the entry just before ID: argv + 1
    // after an option, argv itself otherwise.
    demo.Init(argv + iFirst - 1);
    std::printf("registered\n");
    std::fflush(stdout);
    char szLine[4096];
    while (std::fgets(szLine, sizeof szLine, stdin) != nullptr) {
        // A last line without a newline is left as it is, since strcspn then stops at its NUL.
        szLine[std::strcspn(szLine, "\n")] = '\0';
        if (!demo.Command(szLine))
            break;
    }
    return 0;
}
