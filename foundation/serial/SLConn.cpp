/*
 * Takes a dial command, looks up the system it names and returns an open and, if needed, dialled
 * serial line. Open splits the text into words for ProcessArgs, which stores speed, parity and
 * system name; GetConnection must come after it, since it searches by that name. It goes from the
 * Systems entry to the Devices entry of the same type and speed and on to the Dialers entry, then
 * uses OpenSocket and Dial. The place reached in Systems is kept in m_lSysFTell, so a repeated
 * call goes on from there.
 */
#include "foundation/serial/SLConn.h"

#include "foundation/core/PlainFiles.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char k_szSystemsFile[] = "Systems";
constexpr char k_szDevicesFile[] = "Devices";
constexpr char k_szDialersFile[] = "Dialers";
const char* const k_pszTraceFile = "./_DBG";
// Room of the dial command "Call " + text, end byte included.
constexpr size_t k_uiCommandRoom = 80;

}  // namespace

void DialTrace::ErrRet(const char* pszFormat, ...)
{
    char acReport[500];
    va_list args;
    va_start(args, pszFormat);
    // The size given is 499, so at most 498 characters and the end byte are written. That leaves
    // one of the 500 bytes for the line end added below; longer reports are cut.
    std::vsnprintf(acReport, sizeof(acReport) - 1, pszFormat, args);
    va_end(args);
    std::strcat(acReport, "\n");
    // The trace's own file: a link or FIFO planted at its name is made anew.
    // A line the file does not take is dropped.
    const vek::UniqueFd fd(vek::OpenOwnFile(vek::OwnFilePath(m_sFile), O_WRONLY | O_APPEND, 0666));
    // A single write under O_APPEND sends the text and its line end together to the end of the
    // file.
    const ssize_t iWritten = fd.valid() ? ::write(fd.get(), acReport, std::strlen(acReport)) : 0;
    static_cast<void>(iWritten);
}

// The readers only take their paths here; no dialing file is opened until GetConnection reads it.
SLConn::SLConn() : m_DeviceFMgr(k_szDevicesFile), m_DialerFMgr(k_szDialersFile), m_SystemFMgr(k_szSystemsFile)
{
    m_acSysName[0] = '\0';
    Initialize();
}

// The delegated constructor runs first, so the entries and the empty name are in place before the
// arguments are read.
SLConn::SLConn(int argc, char** argv) : SLConn() { ProcessArgs(argc, argv); }

SLConn::~SLConn() = default;

// Does not touch the readers: with m_lSysFTell at 0 the next GetConnection rewinds Systems itself.
// The name, speed and parity stored by ProcessArgs stay.
int SLConn::Initialize()
{
    m_iDebug = 0;
    m_lSysFTell = 0;
    m_pDevice = std::make_unique<::Device>();
    m_pSystem = std::make_unique<System>();
    m_pDialer = std::make_unique<Dialer>();
    return 0;
}

int SLConn::Open(const char* pszText)
{
    if (pszText == nullptr)
        return -1;
    // "Call" stands where a program name would, at index 0, which ProcessArgs skips.
    std::string command = std::string("Call ") + pszText;
    // "Call " takes 5 bytes and the end byte 1, so a text of 74 characters fits the 80 bytes and
    // one of 75 does not.
    if (command.size() + 1 > k_uiCommandRoom) {
        m_Cerr.ErrRet("Dial command too long: %s", pszText);
        return -1;
    }
    char acCommand[k_uiCommandRoom];
    std::strcpy(acCommand, command.c_str());
    char* apszArgv[k_iMaxDialArgs + 1];
    int iArgc = 0;
    // A count of 1 means that nothing followed "Call"; -1 means too many words.
    if (StrToArgV(acCommand, &iArgc, apszArgv) < 2)
        return -1;
    return ProcessArgs(iArgc, apszArgv);
}

int SLConn::StrToArgV(char* pszText, int* piArgc, char** ppszArgv)
{
    int iCount = 0;
    char* pszLast = nullptr;
    for (char* pszWord = strtok_r(pszText, " \t\n", &pszLast); pszWord != nullptr;
         pszWord = strtok_r(nullptr, " \t\n", &pszLast)) {
        // Testing before the store keeps the last of the caller's k_iMaxDialArgs + 1 slots free
        // for the closing null. On this return *piArgc is not set.
        if (iCount == k_iMaxDialArgs)
            return -1;
        ppszArgv[iCount++] = pszWord;
    }
    ppszArgv[iCount] = nullptr;
    *piArgc = iCount;
    return iCount == 0 ? -1 : iCount;
}

// What is kept is copied into members, so argv may point into a buffer that ends with the caller,
// as Open's does. Words after the system name are not looked at.
int SLConn::ProcessArgs(int argc, char** argv)
{
    if (argc < 2 || argv == nullptr)
        return -1;
    // Options in the manner of getopt with "des:o", without permuting: the
    // first word that is not an option ends them.
    int iArg = 1;
    // A lone "-" is no option: it ends them and is taken as the system name.
    for (; iArg < argc && argv[iArg][0] == '-' && argv[iArg][1] != '\0'; ++iArg) {
        if (std::strcmp(argv[iArg], "--") == 0) {
            ++iArg;
            break;
        }
        // Letters can share a word. In "-es 9600 hub" the e sets even parity, the s has no rest
        // and takes "9600", and the scan goes on at "hub".
        for (const char* p = argv[iArg] + 1; *p != '\0'; ++p) {
            if (*p == 'd') {
                m_iDebug = 1;
            } else if (*p == 'e') {
                m_eParity = g_eEvenParity;
            } else if (*p == 'o') {
                m_eParity = g_eOddParity;
            } else if (*p == 's') {
                // The speed is the rest of this word, or else the next word.
                const char* pszSpeed = p[1] != '\0' ? p + 1 : (iArg + 1 < argc ? argv[++iArg] : nullptr);
                if (pszSpeed == nullptr) {
                    m_Cerr.ErrRet("Unrecognized option: -%c\n", *p);
                    return -1;
                }
                if (std::strlen(pszSpeed) >= sizeof(m_acBaudRate)) {
                    m_Cerr.ErrRet("Speed too long: %s\n", pszSpeed);
                    return -1;
                }
                std::strcpy(m_acBaudRate, pszSpeed);
                // Ends the letter loop: the rest of the word was the speed, or iArg has moved on
                // and p still points into the word before.
                break;
            } else {
                m_Cerr.ErrRet("Unrecognized option: -%c\n", *p);
                return -1;
            }
        }
    }
    // Made only once the options are read, which is why GetConnection tests m_pDBG before each
    // report.
    m_pDBG = std::make_unique<DialTrace>(k_pszTraceFile);
    if (iArg >= argc) {
        m_Cerr.ErrRet("Missing <hostname> to call\n");
        return -1;
    }
    if (std::strlen(argv[iArg]) >= sizeof(m_acSysName)) {
        m_Cerr.ErrRet("System name too long: %s\n", argv[iArg]);
        return -1;
    }
    std::strcpy(m_acSysName, argv[iArg]);
    return 0;
}

// Hands back the failure value itself, so that a step of GetConnection can report and leave in one
// statement.
int SLConn::_Fail(const char* pszSystem)
{
    m_Cerr.ErrRet("Unable to connect to System '%s'\n", pszSystem);
    return k_iNoConnection;
}

int SLConn::GetConnection()
{
    // While Systems is not open yet this does nothing, and the first Next starts at the top.
    m_SystemFMgr.Position(m_lSysFTell);
    System& system = *m_pSystem;
    for (;;) {
        const long lPos = m_SystemFMgr.Next(&system);
        if (lPos == k_iDialNoEntry) {
            m_Cerr.ErrRet("System '%s' not found \n", m_acSysName);
            return k_iNoConnection;
        }
        // Stored before the tests, so the next call starts after this entry whatever becomes of
        // it. With two "hub" lines of the same speed, a first one that fails is followed by the
        // second on the next call.
        m_lSysFTell = lPos;
        if (std::strcmp(system.m_pcName, m_acSysName) != 0)
            continue;
        // With no speed stored, the name alone decides.
        if (m_acBaudRate[0] != '\0' && std::strcmp(system.m_pcSpeed, m_acBaudRate) != 0)
            continue;
        break;
    }
    if (m_pDBG)
        m_pDBG->ErrRet("Trying System:: Name:%s, Type:%s, Speed:%s, Phone:%s", system.m_pcName, system.m_pcType,
                       system.m_pcSpeed, system.m_pcPhone);
    // The Systems entry's texts live in the reader's line buffer: keep what
    // the dialing needs.
    const std::string sSpeed = system.m_pcSpeed;
    const std::string sPhone = system.m_pcPhone;

    ::Device& device = *m_pDevice;
    // The system entry still points into the Systems reader's buffer, which reading Devices leaves
    // alone.
    if (m_DeviceFMgr.Find(&device, &system) != k_iDialEntry) {
        m_Cerr.ErrRet("Device not found to connect to System:%s", m_acSysName);
        return _Fail(m_acSysName);
    }
    if (m_pDBG)
        m_pDBG->ErrRet("Trying Device:: Type:%s, Name:%s, Speed:%s, Dialer:%s", device.m_pcType, device.m_pcName,
                       device.m_pcSpeed, device.m_pcDialer);
    const std::string sDeviceName = device.m_pcName;

    // A "direct" line needs no chat, so Dialers is not read, and the last argument 0 makes
    // OpenSocket ignore the modem status lines.
    if (std::strcmp(device.m_pcDialer, "direct") == 0) {
        const int fd = OpenSocket(sSpeed.c_str(), sDeviceName.c_str(), m_eParity, 0);
        if (fd < 0) {
            m_Cerr.ErrRet("Error in opening Device %s.", sDeviceName.c_str());
            return _Fail(m_acSysName);
        }
        if (m_pDBG)
            m_pDBG->ErrRet("Done connecting/dialing.");
        return fd;
    }

    Dialer& dialer = *m_pDialer;
    if (m_DialerFMgr.Find(&dialer, &device) != k_iDialEntry) {
        m_Cerr.ErrRet("Dialer not found for the Device:%s", sDeviceName.c_str());
        return _Fail(m_acSysName);
    }
    if (m_pDBG)
        m_pDBG->ErrRet("Trying Dialer:: Name:%s Subs:%s  ExpSend:%s", dialer.m_pcName, dialer.m_pcSubStr,
                       dialer.m_pcExpectSend);
    // The line must be open before the chat, because Dial talks over the socket's own descriptor.
    // The 1 marks a modem line.
    const int fd = OpenSocket(sSpeed.c_str(), sDeviceName.c_str(), m_eParity, 1);
    if (fd < 0) {
        m_Cerr.ErrRet("Error in opening Device %s.", sDeviceName.c_str());
        return _Fail(m_acSysName);
    }
    if (Dial(sPhone.c_str(), dialer.m_pcName, dialer.m_pcSubStr, dialer.m_pcExpectSend) != k_iChatOk) {
        m_Cerr.ErrRet("Error in dialing Device %s.", sDeviceName.c_str());
        // Hang the line up, so that the next try opens its own line afresh.
        CloseSocket();
        return _Fail(m_acSysName);
    }
    if (m_pDBG)
        m_pDBG->ErrRet("Done connecting/dialing.");
    // The object keeps the same descriptor in m_iSocketFd, so closing it behind the object's back
    // would leave a stale number there.
    return fd;
}
