/*
 * Joins framed text parts from a data file into bulletins and turns each recognised bulletin into
 * database records, one segment per call. Parse opens the file and calls BuildSQLCommand, which
 * either asks the current builder for its next segment or, while m_iMsgReady is 0, lets
 * CompileMessage gather a new message through EQLREC, ProcessRecord and AppendRecord. CheckMessage
 * then marks the message with its kind, from which BuildSQLCmdMsg picks the builder class.
 * ApplySegment works on the segment built last, so its place is between two Parse calls.
 */
#include "update/ingest/USNarParser.h"

#include "foundation/log/Console.h"
#include "foundation/select/Select.h"
#include "update/ingest/IngestStartup.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <new>

namespace {

constexpr int k_iLineSize = 1024;
// A payload holds the message number and the part word before its text.
constexpr int k_iPartHeader = 4;
// A full part uses the whole array and leaves no room for a terminator, so the text is handled by
// length and not as a C string.
constexpr size_t k_iMaxPartText = sizeof(NW_Rec::szText);
// One byte less than the field: ApplySegment zeroes the record first, so a cut key or value still
// ends in a zero byte.
constexpr size_t k_iMaxKey = sizeof(DIF::szProductID) - 1;
constexpr size_t k_iMaxValue = sizeof(DIF::szData) - 1;

// The caller owns the copy and releases it with delete[], as SetFile and the destructor do for
// both file names.
char* CopyOf(const std::string& text)
{
    char* pszCopy = new char[text.size() + 1];
    std::memcpy(pszCopy, text.c_str(), text.size() + 1);
    return pszCopy;
}

// The next word of a text (strtok's rule: separators before it are
// skipped); empty when none is left.
std::string NextWord(const char*& p, const char* pszSeparators)
{
    // The cursor moves through the reference and stops at the separator behind the word, so the
    // next call goes on from there, even with other separators. From " AB CD" the first call gives
    // "AB" and leaves " CD".
    while (*p != '\0' && std::strchr(pszSeparators, *p) != nullptr)
        ++p;
    const char* pszWord = p;
    while (*p != '\0' && std::strchr(pszSeparators, *p) == nullptr)
        ++p;
    return std::string(pszWord, static_cast<size_t>(p - pszWord));
}

// A station identifier or a day-hour-minute group: letters and digits only.
bool IsPlainWord(const std::string& word)
{
    for (const char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return !word.empty();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const NW_Rec& rec)
{
    const size_t iLength = std::min(static_cast<size_t>(rec.iLength > 0 ? rec.iLength : 0), k_iMaxPartText);
    // The 4 header bytes and the 2 type letters are added back to give the frame's length byte: a
    // text of 50 bytes prints 56, from which EQLREC takes 2 and ProcessRecord 4 again.
    out << rec.iLength + 6 << ", "
        << "NW"
        << ", " << rec.iMessage << ", " << rec.iPart << ", \"";
    out.write(rec.szText, static_cast<std::streamsize>(iLength));
    out << "\", " << rec.iLast << ",\n";
    return out;
}

USNarParser::USNarParser()
{
    // The global takes the address of the member, not the name itself, so it still leads to the
    // right text after SetFile has replaced the name.
    g_ppcDataFile = &m_pszDataFile;
    m_ifsData.unsetf(std::ios::skipws);
    m_pCapitals.reset(new (std::nothrow) CapitalTable<DB_CTree>(capitals::k_szWordDatabase));
    vek::ConsoleErr("Capital Text Database %s%s\n", capitals::k_szWordDatabase,
                    m_pCapitals ? " opened." : " could not be opened.");
}

USNarParser::~USNarParser()
{
    // Another parser may have put its own member there since; in that case the global is left
    // alone.
    if (g_ppcDataFile == &m_pszDataFile)
        g_ppcDataFile = nullptr;
    delete[] m_pszDataFile;
    delete[] m_pszErrFile;
    m_ifsData.close();
}

int USNarParser::Parse(const vek::DiskPath& dataFile)
{
    if (SetFile(dataFile) < 0)
        return -1;
    return BuildSQLCommand();
}

int USNarParser::SetFile(const vek::DiskPath& dataFile)
{
    const char* pszDataFile = dataFile.c_str();
    // A good stream goes on behind the last record read. A read that runs into the end of the file
    // makes good() false, and then the file is attached anew under the names already held.
    if (m_pszDataFile != nullptr && std::strcmp(m_pszDataFile, pszDataFile) == 0) {
        if (m_ifsData.good())
            return 0;
    } else {
        delete[] m_pszDataFile;
        delete[] m_pszErrFile;
        m_pszDataFile = CopyOf(pszDataFile);
        m_pszErrFile = CopyOf(std::string(pszDataFile) + ".err");
    }
    // A delivered file: a link or a FIFO at its name reads as no file.
    m_ifsData.Attach(vek::OpenPlainFile(dataFile, O_RDONLY));
    m_ifsData.unsetf(std::ios::skipws);
    return m_ifsData.good() ? 1 : -1;
}

int USNarParser::BuildSQLCommand()
{
    // The flag stays 1 between calls while the builder still has segments, so no new message is
    // read until the current one is used up.
    if (m_iMsgReady == 0) {
        // The builder reads the message it was made for: both go together.
        m_pSQLCmdMsg.reset();
        if (CompileMessage() == 0)
            return -1;
        m_pSQLCmdMsg.reset(BuildSQLCmdMsg(m_pMessage.get(), m_MessageProperty, m_pCapitals.get()));
        // With no builder for this kind, clearing the flag lets the next call compile the
        // following message; 0 instead of -1 tells the caller to go on.
        if (!m_pSQLCmdMsg) {
            m_iMsgReady = 0;
            return 0;
        }
    }
    const int iResult = m_pSQLCmdMsg->BuildSQL(m_pszErrFile);
    if (iResult <= 0) {
        m_iMsgReady = 0;
        return 0;
    }
    return iResult;
}

int USNarParser::CompileMessage()
{
    // The parts collected so far live in this local stream, so a message whose last part does not
    // arrive before the data ends is dropped.
    std::ostringstream text;
    NW_Raw raw{};
    while (m_iMsgReady == 0) {
        const int iLength = EQLREC(raw.bytes, static_cast<int>(sizeof raw.bytes));
        if (iLength < 0)
            break;
        // A frame too short for its message and part numbers carries no part.
        if (iLength < k_iPartHeader)
            continue;
        NW_Rec rec;
        ProcessRecord(rec, raw.bytes, iLength);
        AppendRecord(text, rec);
    }
    if (m_iMsgReady != 0) {
        m_pMessage = std::make_unique<Message>(m_strMsgText.c_str());
        CheckMessage(m_pMessage.get());
    }
    return m_iMsgReady;
}

int USNarParser::EQLREC(unsigned char* pBuffer, int iCapacity)
{
    const int iEnd = std::char_traits<char>::eof();
    int iLength = m_ifsData.get();
    int iType1 = m_ifsData.get();
    if (iLength == iEnd || iType1 == iEnd)
        return -1;
    // Searches for the letters by sliding a three-byte window one byte at a time. The byte just
    // before "NW" counts as the length, so stray bytes between frames are passed over.
    for (;;) {
        const int iType2 = m_ifsData.get();
        if (iType2 == iEnd)
            return -1;
        if (iType1 == 'N' && iType2 == 'W')
            break;
        iLength = iType1;
        iType1 = iType2;
    }
    const int iPayload = iLength - 2;
    if (iPayload > iCapacity)
        return -2;
    // A length byte of 2 or less leaves no payload. The 0 makes CompileMessage skip the frame and
    // search on, where a negative result would end the message.
    if (iPayload <= 0)
        return 0;
    m_ifsData.read(reinterpret_cast<char*>(pBuffer), iPayload);
    if (m_ifsData.gcount() != iPayload)
        return -3;
    return iPayload;
}

int USNarParser::ProcessRecord(NW_Rec& rec, const unsigned char* pRaw, int iLength)
{
    std::memset(&rec, 0, sizeof rec);
    if (pRaw == nullptr || iLength < k_iPartHeader)
        return 1;
    // Numbers are high byte first, and the top bit of the part word marks the last part. The bytes
    // 1, 2, 0x81, 3 give message 258, last 1 and part 259.
    rec.iMessage = pRaw[0] * 256 + pRaw[1];
    rec.iLast = (pRaw[2] & 0x80) != 0 ? 1 : 0;
    rec.iPart = (pRaw[2] & 0x7f) * 256 + pRaw[3];
    const size_t iText = std::min(static_cast<size_t>(iLength - k_iPartHeader), k_iMaxPartText);
    rec.iLength = static_cast<int32_t>(iText);
    std::memcpy(rec.szText, pRaw + k_iPartHeader, iText);
    return 1;
}

int USNarParser::AppendRecord(std::ostringstream& text, const NW_Rec& rec)
{
    const size_t iStored = std::min(static_cast<size_t>(rec.iLength > 0 ? rec.iLength : 0), k_iMaxPartText);
    // The text ends at its first zero byte or at its stored length, whichever comes first, so fill
    // bytes do not get into the message.
    text.write(rec.szText, static_cast<std::streamsize>(strnlen(rec.szText, iStored)));
    if (rec.iLast != 0) {
        m_iMsgReady = 1;
        m_strMsgText = text.str();
    }
    return m_iMsgReady;
}

int USNarParser::CheckMessage(Message* pMessage)
{
    if (pMessage == nullptr || pMessage->GetText() == nullptr || pMessage->GetText()[0] == '\0')
        return 0;
    const char* pszCursor = pMessage->GetText();
    char szLine[k_iLineSize];
    int iLength;
    do {
        if ((iLength = GetLine(&pszCursor, szLine, k_iLineSize)) < 0)
            return 0;
    } while (iLength == 0);

    int iId = 0;
    for (int iLine = 0; iLine < 3; ++iLine) {
        if (iLine > 0 && GetLine(&pszCursor, szLine, k_iLineSize) < 0)
            break;
        const char* p = szLine;
        const std::string heading = NextWord(p, " ");
        if (heading.empty())
            continue;
        iId = m_MessageProperty.FindPropertyId(heading.c_str());
        if (iId < 0)
            continue;

        pMessage->SetId(iId);
        const std::string station = NextWord(p, " ");
        const std::string issued = NextWord(p, " \r\n");
        // Only plain words that fit are kept; the issue time is read from a
        // group of digits.
        if (IsPlainWord(station))
            pMessage->SetIssueStation(station.c_str());
        const bool bIssued = IsPlainWord(issued) && issued.size() <= Message::k_iWordSize &&
                             issued.find_first_not_of("0123456789") == std::string::npos;
        if (bIssued) {
            pMessage->SetIssueTime(issued.c_str());
            pMessage->SetIssueTime(PrsUtils().ZDhmLCtoUTC(issued.c_str(), 0));
        }
        std::string header = heading + "," + pMessage->GetIssueStation() + "," + (bIssued ? issued : std::string());
        // Reading on for the product word moves just the local cursor; the message text stays as
        // it is.
        if (DumpData) {
            if (GetLine(&pszCursor, szLine, k_iLineSize) > 0) {
                const char* q = szLine;
                const std::string product = NextWord(q, " \r\n");
                if (product.empty())
                    return iId;
                header += "," + product;
            }
            DumpHeader(header.c_str());
        }
        return iId;
    }
    return iId;
}

SQLCmdMsg* USNarParser::BuildSQLCmdMsg(Message* pMessage, MessageProperty& properties,
                                       CapitalTable<DB_CTree>* pCapitals)
{
    if (pMessage == nullptr || pMessage->GetId() == -1)
        return nullptr;
    const MessageProperty::Property& kind = properties[pMessage->GetId()];
    const std::string code = kind.m_pszCode != nullptr ? kind.m_pszCode : "";
    const std::string shortType = kind.m_pszShortType != nullptr ? kind.m_pszShortType : "";
    // The code is compared before the short type, so a listed code decides the class whatever its
    // short type says. The caller owns the new builder.
    if (code == "ZFP")
        return new SQLCmdMsg_36f(pMessage, &properties, pCapitals);
    if (code == "NOW")
        return new SQLCmdMsg_NOW(pMessage, &properties, pCapitals);
    if (code == "TSU" || code == "TOR" || code == "SVR" || code == "FFW" || code == "HLS" || code == "FLW")
        return new SQLCmdMsg_WN(pMessage, &properties, pCapitals);
    if (shortType == "ad")
        return new SQLCmdMsg_AD(pMessage, &properties, pCapitals);
    if (shortType == "wt")
        return new SQLCmdMsg_WT(pMessage, &properties, pCapitals);
    return nullptr;
}

int USNarParser::DumpHeader(const char* pszHeader)
{
    narrative::AppendDump("\n" + narrative::DataFileBaseName() + ":" + (pszHeader != nullptr ? pszHeader : "") + "\n");
    return 1;
}

int USNarParser::ApplySegment(Select& selector, DifTable<DB_CTree>* pTable) const
{
    if (!m_pSQLCmdMsg || m_pSQLCmdMsg->Items().empty())
        return k_iSegmentNotForUs;
    if (selector.ExecHostCommands(m_pSQLCmdMsg->SelectText()) == nullptr)
        return k_iSegmentNotForUs;
    // The table is tested after the select command, so a segment for other units is reported as
    // such even without a table.
    if (pTable == nullptr)
        return k_iSegmentWriteFailed;
    const int32_t lExpiry = m_pSQLCmdMsg->ExpTime();
    int iFailed = 0;
    for (const NarrativeItem& item : m_pSQLCmdMsg->Items()) {
        DIF record;
        std::memset(&record, 0, sizeof record);
        const size_t iKey = std::min(item.strKey.size(), k_iMaxKey);
        std::memcpy(record.szProductID, item.strKey.data(), iKey);
        std::memcpy(record.szData, item.strValue.data(), std::min(item.strValue.size(), k_iMaxValue));
        record.ulExpirationDate = lExpiry > 0 ? static_cast<uint32_t>(lExpiry) : 0;
        // A failed write is counted and the loop goes on, so one bad record does not hold back the
        // rest of the segment.
        if (pTable->Update(record.szProductID, record) != k_iDbOk)
            ++iFailed;
    }
    if (iFailed > 0) {
        vek::ConsoleOut("Narrative :: %d record writes failed\n", iFailed);
        vek::ConsoleFlush();
        return k_iSegmentWriteFailed;
    }
    return k_iSegmentWritten;
}
