/*
 * Connects a daemon to YMR, passes messages both ways and keeps keyed records, reporting failures
 * on the console. Init connects and registers first; after that a daemon either alternates
 * ReceiveCommand and SendText, or calls KeepConnection before a send of its own. Both directions
 * share YmrNexo and the link's one packet, so an answer is built on the record the last command
 * left there. The record operations share m_pDifTable, which OpenDifFile sets and CloseDifFile
 * clears; a read or update without it fails with a code instead of touching a table.
 */
#include "hwd/base/VEKHalAppClass.h"

#include "foundation/core/NumberText.h"
#include "foundation/log/Console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr const char* k_szNotConnected = "Warning: HAL's connection to YMR not yet opened.";
constexpr const char* k_szRegistrationFailed = "Failed to ack-NexoData to YMR.";

// The identity as a decimal number; a text that is no number gives 0, one
// beyond the range of an int its nearest end.
int _Identity(const char* pszText) { return pszText != nullptr ? vek::LeadingIntClamped(pszText) : 0; }

}  // namespace

VEKHalAppClass::VEKHalAppClass(VEKHalEventLog eEventLog, VEKHalParser eParser, VEKAppMode eFrame)
    : VEKAppClass(eFrame), m_Link([this](int) {
          // The callback reads m_bPostWarnings when it runs, not when it is built, so the value
          // _OpenEventLog sets in the constructor body counts for later warnings.
          _Line(k_szNotConnected);
          if (m_bPostWarnings)
              m_errlog.PostError(2, k_szNotConnected);
      })
{
    _OpenEventLog(eEventLog);

    // The trailing parentheses zero the buffer, so it starts as an empty text. A failed buffer
    // allocation is only reported and leaves a null pointer, whereas a missing parser ends the
    // process.
    m_pszParams = new (std::nothrow) char[k_iParamsSize]();
    if (m_pszParams == nullptr)
        DebugString("VEKHalAppClass:new failed, size of attempted malloc = ", k_iParamsSize);
    m_pszCommand = new (std::nothrow) char[k_iCommandSize]();
    if (m_pszCommand == nullptr)
        DebugString("VEKHalAppClass:new failed, size of attempted malloc = ", k_iCommandSize);
    m_pCurrentAck = new (std::nothrow) char[k_iAckSize]();
    if (m_pCurrentAck != nullptr)
        std::snprintf(m_pCurrentAck, k_iAckSize, "%s", k_szOffAir);

    if (eParser == g_eHalWithParser) {
        m_prsr = new (std::nothrow) Parser();
        if (m_prsr == nullptr) {
            _Line("VEKHalAppClass::VEKHalAppClass(): No memory left for the parser");
            std::exit(0);
        }
        m_prsr->ParserSetDelimeters(" ,");
    }
}

VEKHalAppClass::~VEKHalAppClass()
{
    // Only a log that did open is closed. The deletes below accept null, so a daemon without a
    // parser or an open table needs no checks.
    if (m_bEventLog)
        m_errlog.Close();
    delete[] m_pszParams;
    delete[] m_pszCommand;
    delete[] m_pCurrentAck;
    delete m_pDifTable;
    m_pDifTable = nullptr;
    delete m_prsr;
}

// Leaves both flags false when no log is wanted or the open fails: the daemon then runs on with
// the console alone.
void VEKHalAppClass::_OpenEventLog(VEKHalEventLog eEventLog)
{
    if (eEventLog == g_eHalNoEventLog)
        return;
    const int iDatabase = eEventLog == g_eHalTableEventLog ? 1 : 0;
    if (m_errlog.Open(k_szEventLog, 0, k_szEventLogProgram, iDatabase) < 0) {
        const EELogError eCode = m_errlog.Error();
        _Line("VEKHalAppClass(): Error while creating EventErrorLog object!");
        DebugString("VEKHalAppClass(): ErrCode: ", static_cast<int>(eCode));
        DebugString("VEKHalAppClass(): ErrMsg: ", EventErrorLog::ErrorMessage(eCode));
        return;
    }
    m_bEventLog = true;
    // The event-log table keeps only entries of its own level (0): the
    // connection warning (level 2) goes to the text log alone.
    m_bPostWarnings = eEventLog == g_eHalTextEventLog;
}

void VEKHalAppClass::_Line(const char* pszText)
{
    // The text is an argument and not the format, so a percent sign in it prints as it stands.
    vek::ConsoleOut("%s\n", pszText);
    vek::ConsoleFlush();
}

void VEKHalAppClass::DebugString(const char* pszErrorString) { _Line(pszErrorString != nullptr ? pszErrorString : ""); }

void VEKHalAppClass::DebugString(const char* pszErrorString, const char* pszValue)
{
    vek::ConsoleOut("%s%s\n", pszErrorString != nullptr ? pszErrorString : "", pszValue != nullptr ? pszValue : "");
    vek::ConsoleFlush();
}

// No separator is added, so the text brings its own: "retval = " with 5 prints "retval = 5".
void VEKHalAppClass::DebugString(const char* pszErrorString, int iValue)
{
    vek::ConsoleOut("%s%d\n", pszErrorString != nullptr ? pszErrorString : "", iValue);
    vek::ConsoleFlush();
}

void VEKHalAppClass::ErrorString(const char* pszErrorString)
{
    vek::ConsoleErr("%s\n", pszErrorString != nullptr ? pszErrorString : "");
}

void VEKHalAppClass::OpenYMRConnection() { m_Link.Connect(); }

// Registering needs the open connection, so connecting comes first. A failed registration is
// printed and Init still returns. argv[0] is not read, so a caller may pass a pointer further into
// its arguments, as long as the next two entries are the identity and the name.
void VEKHalAppClass::Init(char** argv)
{
    OpenYMRConnection();
    const int iIdentity = _Identity(argv[1]);
    // A name beyond the buffer is cut to it.
    char szName[k_iNameSize];
    std::snprintf(szName, sizeof szName, "%s", argv[2] != nullptr ? argv[2] : "");
    if (m_Link.Register(iIdentity, szName) < 0)
        _Line(k_szRegistrationFailed);
}

void VEKHalAppClass::Reconnect()
{
    if (m_Link.Reconnect() < 0)
        _Line(k_szRegistrationFailed);
}

void VEKHalAppClass::KeepConnection()
{
    // A daemon that only sends sees the manager go only here: the closed
    // connection reads as input at its end. Whatever else waits is read and
    // dropped (the daemon takes no commands).
    for (;;) {
        // Zero means nothing waits, and the connection is kept. A negative poll reconnects without
        // trying a receive. Otherwise one message is read and the loop polls again, so queued
        // input cannot hide the end of the connection behind it.
        const int iPoll = m_Link.Socket().Poll();
        if (iPoll == 0)
            return;
        if (iPoll < 0 || m_Link.Messages().Receive(0) < 0) {
            Reconnect();
            return;
        }
    }
}

std::string VEKHalAppClass::ReceiveCommand()
{
    for (;;) {
        // A result of 0 counts as a lost connection here, while KeepConnection reconnects only on
        // a negative one.
        if (m_Link.Messages().Receive(1) <= 0) {
            Reconnect();
            continue;
        }
        m_iBytesRecv = static_cast<int>(m_Link.Messages().GetDataSize());
        // A record that cannot be read holds no command to answer.
        if (m_iBytesRecv <= 0 || YmrNexo.Deserialize(m_Link.Messages()) != 0)
            continue;
        // The length is bounded by the data block, so a missing NUL cannot lead the scan past it:
        // the 5 bytes of "STOP" with its NUL and the 4 bytes without it both give "STOP". A record
        // with no data block gives an empty text.
        const char* pData = static_cast<const char*>(YmrNexo.Data());
        return pData != nullptr ? std::string(pData, strnlen(pData, YmrNexo.DataLength())) : std::string();
    }
}

int VEKHalAppClass::SendText(const char* pszText)
{
    YmrNexo.m_iTarget = -1;
    // The terminating NUL is sent too, so "OK" goes out as 3 bytes. pszText must not be null,
    // because strlen reads it.
    YmrNexo.PutData(pszText, static_cast<unsigned>(std::strlen(pszText) + 1));
    Packet& packet = m_Link.Messages();
    // The packet still holds the last message in or out, so it is reset before the record is
    // written into it.
    packet.Reset();
    YmrNexo.Serialize(packet);
    return packet.Send();
}

int VEKHalAppClass::OpenDifFile()
{
    // A table opened before is closed first, so only one is ever held.
    delete m_pDifTable;
    m_pDifTable = OpenDifDatabaseUntilOpen();
    // A null table has no error code of its own to ask for, so it is reported as out of memory.
    const int iError = m_pDifTable != nullptr ? m_pDifTable->Error() : k_iDbNoMemory;
    if (iError == k_iDbOk)
        return 1;
    vek::ConsoleOut("Error in opening File: %s., : %d\n", k_szDifDatabase, iError);
    vek::ConsoleFlush();
    return 0;
}

int VEKHalAppClass::UpdateDifFile(const char* szProductID, const char* pszData)
{
    int iResult = k_iDbRefused;
    const char* pszValue = pszData != nullptr ? pszData : "";
    // A key or value that does not fit its field is refused, never cut: a
    // cut key would name another record.
    if (szProductID != nullptr && std::strlen(szProductID) < sizeof(DIF::szProductID) &&
        std::strlen(pszValue) < sizeof(DIF::szData)) {
        // The record starts zeroed and only key and value are filled in, so the type, segment and
        // expiration handed to the table are 0.
        DIF record{};
        std::strcpy(record.szProductID, szProductID);
        std::strcpy(record.szData, pszValue);
        iResult = m_pDifTable != nullptr ? m_pDifTable->Update(szProductID, record) : k_iDbNoKit;
    }
    if (iResult == k_iDbOk)
        return 1;
    DebugString("Error Code: ", iResult);
    DebugString("Error while appending a dif record.");
    return 0;
}

int VEKHalAppClass::GetDifRec(const char* name)
{
    const int iResult = ReadDifRec(name);
    if (iResult != 0)
        DebugString("retval = ", iResult);
    return iResult;
}

int VEKHalAppClass::ReadDifRec(const char* name)
{
    int iResult = k_iDbNoKit;
    if (m_pDifTable != nullptr)
        iResult = name != nullptr ? m_pDifTable->Find(name) : k_iDbNotFound;
    // Read relies on the record Find has just located, so it runs only after a successful Find.
    // When the key is not found, m_dif_rec keeps what it held before.
    if (iResult == k_iDbOk)
        iResult = m_pDifTable->Read(&m_dif_rec);
    if (iResult != k_iDbOk)
        return iResult;
    // A stored value may fill the whole field without a NUL; ending it here lets callers treat
    // szData as a text.
    m_dif_rec.szData[sizeof m_dif_rec.szData - 1] = '\0';
    return 0;
}

int VEKHalAppClass::CloseDifFile()
{
    // Clearing the pointer makes a second close harmless and lets later reads and updates see that
    // no table is open.
    delete m_pDifTable;
    m_pDifTable = nullptr;
    return 1;
}
