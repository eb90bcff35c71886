/*
 * Opens a terminal device under /dev, sets it to raw 8-bit transfer and moves bytes and chat
 * scripts over it. OpenSocket must succeed first, since the methods that talk to the line use the
 * m_iSocketFd it stores. Dial takes a script in turns, ExpectString waiting for a text and
 * SendString answering it. An alarm limits each expect: ExpectTimer arms it, SignalAlarm sets a
 * flag and ExpectRead looks at that flag. Alarm and flag belong to the whole process, so two
 * expects must not run at once.
 */
#include "foundation/serial/SLSocket.h"

#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/log/Console.h"
#include "platform/tables/CommandTable.h"
#include "foundation/core/VekPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Written in a signal handler and read in a loop, hence volatile: ExpectRead has to see the
// change.
volatile int g_iCaughtAlarm = 0;
UCHAR DumpBuffer[10000];

// Does no more than set the flag, since little else may be done inside a signal handler.
extern "C" void SignalAlarm(int) { g_iCaughtAlarm = 1; }

namespace {

// The number texts accepted as line rates; OpenSocket refuses other numbers, zero apart.
constexpr vek::Command<speed_t> k_aRates[] = {
    {B50, "50"},     {B75, "75"},       {B110, "110"},     {B134, "134"},     {B150, "150"},       {B200, "200"},
    {B300, "300"},   {B600, "600"},     {B1200, "1200"},   {B1800, "1800"},   {B2400, "2400"},     {B4800, "4800"},
    {B9600, "9600"}, {B19200, "19200"}, {B38400, "38400"}, {B57600, "57600"}, {B115200, "115200"}, {B230400, "230400"},
};

// A device name is taken under /dev only: no absolute name, no ".." part.
bool _PlainDeviceName(const char* pszDevice)
{
    // "ttya" and "term/a" pass; "/dev/ttya" and "../ttya" do not.
    return pszDevice[0] != '/' && !namecheck::HasDotDotComponent(pszDevice);
}

// The expect timer: the alarm handler installed and an alarm set for the
// expect; both taken back when the expect ends, however it ends.
class ExpectTimer {
public:
    bool Start(unsigned uiSeconds)
    {
        struct sigaction action {};
        action.sa_handler = SignalAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: the alarm interrupts a waiting read
        if (sigaction(SIGALRM, &action, &m_OldAction) != 0)
            return false;
        m_bInstalled = true;
        // Cleared before the alarm is set: a flag left from an earlier expect would end this one
        // at once, and clearing it later could lose a new alarm.
        g_iCaughtAlarm = 0;
        alarm(uiSeconds);
        return true;
    }
    ~ExpectTimer()
    {
        if (!m_bInstalled)
            return;
        // The alarm goes before the old action comes back. In the other order a late SIGALRM could
        // meet the default action, which ends the process.
        alarm(0);
        sigaction(SIGALRM, &m_OldAction, nullptr);
    }

private:
    bool m_bInstalled = false;
    struct sigaction m_OldAction {};
};

}  // namespace

// *pSpeed is written only on success, so callers must test the result before using it.
bool LineSpeed(const char* pszRate, speed_t* pSpeed)
{
    // B0 (hang up) is no rate of the table: it stands for an unknown one.
    const speed_t speed = vek::CommandId(k_aRates, pszRate, speed_t{B0});
    if (speed == B0)
        return false;
    *pSpeed = speed;
    return true;
}

SLSocket::SLSocket()
{
    m_acBaudRate[0] = '\0';
    // The device used when OpenSocket is given no name.
    std::strcpy(m_acDevice, "ttya");
    m_szIoctlString[0] = '\0';
}

SLSocket::~SLSocket() = default;

// On a line already open the arguments are ignored and the present descriptor is returned; a
// change of speed or device needs CloseSocket first. A null or empty speed or device keeps the
// stored one.
int SLSocket::OpenSocket(const char* pszSpeed, const char* pszDevice, PARITY eParity, int iModem)
{
    if (m_iSocketFd >= 0)
        return m_iSocketFd;
    if (pszSpeed != nullptr && *pszSpeed != '\0') {
        // A speed that is a number other than 0 must be a known line rate;
        // other texts are kept and leave the line's speed alone.
        const bool bNumber = std::isdigit(static_cast<unsigned char>(*pszSpeed));
        // "0" or "00" counts as zero and is let through, "9600" is a known rate, and "12345" is
        // refused with k_iLineBadSpeed.
        const bool bZero = std::strspn(pszSpeed, "0") == std::strlen(pszSpeed);
        speed_t speed;
        if (bNumber && !bZero && !LineSpeed(pszSpeed, &speed))
            return k_iLineBadSpeed;
        std::snprintf(m_acBaudRate, sizeof(m_acBaudRate), "%s", pszSpeed);
    }
    if (pszDevice != nullptr && *pszDevice != '\0') {
        if (std::strlen(pszDevice) >= sizeof(m_acDevice) || !_PlainDeviceName(pszDevice)) {
            // No system call has failed here, so errno is set by hand to give the caller a reason.
            errno = EINVAL;
            return k_iLineOpenFailed;
        }
        std::strcpy(m_acDevice, pszDevice);
    }
    m_eParity = eParity;
    m_iDirect = (iModem == 0) ? 1 : 0;

    const auto device = vek::WriteName::Check(std::string("/dev/") + m_acDevice);
    const int fd = device ? vek::OpenOutsideDevice(*device, O_RDWR) : -1;
    // A name that is there but no device is no terminal either.
    if (fd < 0)
        return device && errno == ENODEV ? k_iLineNotATerminal : k_iLineOpenFailed;
    // Stored before _Configure, which works on the member, and so that CloseSocket can undo the
    // open if the setup fails.
    m_iSocketFd = fd;
    const int iResult = _Configure();
    if (iResult < 0) {
        CloseSocket();
        return iResult;
    }
    // Without O_NONBLOCK a read waits for data; otherwise a quiet line would give EAGAIN, which
    // Read returns as an error.
    ClearFdFlags(O_NONBLOCK);
    return m_iSocketFd;
}

// Builds the modes from nothing instead of changing single bits, so settings left by an earlier
// user of the line do not matter. Only the speed may carry over.
int SLSocket::_Configure()
{
    if (!isatty(m_iSocketFd))
        return k_iLineNotATerminal;
    if (tcgetattr(m_iSocketFd, &m_TermIOS) != 0)
        return k_iLineUnreadable;
    // Read before c_cflag is replaced, because on some systems, Linux among them, the speed is
    // held in bits of that field.
    const speed_t inSpeed = cfgetispeed(&m_TermIOS);
    const speed_t outSpeed = cfgetospeed(&m_TermIOS);
    m_TermIOS.c_iflag = IGNBRK | IGNPAR;
    m_TermIOS.c_oflag = 0;
    // No line editing, echo or signal characters: bytes arrive as sent, without waiting for a line
    // end.
    m_TermIOS.c_lflag = 0;
    // HUPCL drops the modem lines at the last close, which hangs up a dialled call.
    tcflag_t cflag = CS8 | CREAD | HUPCL;
    // PARENB alone means even parity; PARODD turns it to odd. With neither flag no parity bit is
    // used.
    if (m_eParity == g_eOddParity)
        cflag |= PARENB | PARODD;
    else if (m_eParity == g_eEvenParity)
        cflag |= PARENB;
    // CLOCAL ignores the modem status lines, since a directly wired line may have no carrier
    // signal.
    if (m_iDirect)
        cflag |= CLOCAL;
    m_TermIOS.c_cflag = cflag;
    // The speed stays as read unless a known rate is stored.
    cfsetispeed(&m_TermIOS, inSpeed);
    cfsetospeed(&m_TermIOS, outSpeed);
    speed_t speed;
    if (LineSpeed(m_acBaudRate, &speed)) {
        vek::ConsoleOut("SK|SLSocket::OpenSocket|line speed %s$\n", m_acBaudRate);
        cfsetispeed(&m_TermIOS, speed);
        cfsetospeed(&m_TermIOS, speed);
    }
    // A read returns as soon as one byte is there and has no time limit of its own, so Read has to
    // loop for longer counts.
    m_TermIOS.c_cc[VMIN] = 1;
    m_TermIOS.c_cc[VTIME] = 0;
    if (tcsetattr(m_iSocketFd, TCSANOW, &m_TermIOS) != 0)
        return k_iLineUnsettable;
    return k_iSockOk;
}

// Gathers short reads until iCount bytes are there: 4 bytes and then 6 complete a request for 10.
// Fewer are returned only when a read gives 0. An error returns -1 even if bytes before it are
// already in pucBuf.
int SLSocket::Read(UCHAR* pucBuf, int iCount)
{
    int iDone = 0;
    while (iDone < iCount) {
        const ssize_t iRead = read(m_iSocketFd, pucBuf + iDone, size_t(iCount - iDone));
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead < 0)
            return int(iRead);
        if (iRead == 0)
            break;
        iDone += int(iRead);
    }
    return iDone;
}

// Goes on after a partial write with the bytes not yet taken. The result is iCount or the failing
// write's value, so the part already sent is not told.
int SLSocket::Write(const UCHAR* pucBuf, int iCount)
{
    int iDone = 0;
    while (iDone < iCount) {
        const ssize_t iWritten = write(m_iSocketFd, pucBuf + iDone, size_t(iCount - iDone));
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            return int(iWritten);
        iDone += int(iWritten);
    }
    return iCount;
}

int SLSocket::SendMsg(const UCHAR* pucMsg, int iLen)
{
    vek::ConsoleOut("SK|SLSocket::SendMsg|In.$\n");
    return Socket::SendMsg(pucMsg, iLen);
}

int SLSocket::RecvMsg(UCHAR* pucMsg, int iMaxLen)
{
    // In this mode the incoming bytes are only dumped: pucMsg is not filled and the result is 0.
    if (_DUMP_LEVEL == 2)
        return _RawDump();
    return Socket::RecvMsg(pucMsg, iMaxLen);
}

// Dumps in blocks of 64 until the line is silent for 2 seconds or fails. 130 bytes give blocks of
// 64, 64 and 2; the last block can be empty.
int SLSocket::_RawDump()
{
    int iCollected = 0;
    for (;;) {
        pollfd entry{m_iSocketFd, POLLIN, 0};
        const int iReady = poll(&entry, 1, 2000);
        if (iReady < 0 && errno == EINTR)
            continue;
        if (iReady <= 0)
            break;
        // One byte per poll: after POLLIN a single byte can be read without waiting, whereas a
        // second one may not be there yet.
        if (read(m_iSocketFd, &DumpBuffer[iCollected], 1) != 1)
            break;
        if (++iCollected == 64) {
            Dump(DumpBuffer, iCollected);
            iCollected = 0;
        }
    }
    Dump(DumpBuffer, iCollected);
    vek::ConsoleFlush();
    return 0;
}

// Waits until the written output has been sent, whereas Flush throws waiting data away.
int SLSocket::Drain() { return tcdrain(m_iSocketFd); }

// 0 discards input not yet read, 1 output not yet sent, 2 both.
int SLSocket::Flush(int iWhich)
{
    switch (iWhich) {
    case 0: return tcflush(m_iSocketFd, TCIFLUSH);
    case 1: return tcflush(m_iSocketFd, TCOFLUSH);
    case 2: return tcflush(m_iSocketFd, TCIOFLUSH);
    default: return -1;
    }
}

void SLSocket::SetIoctlString(const char* pszText)
{
    // A null text clears the string; one too long is cut to the buffer.
    std::snprintf(m_szIoctlString, sizeof(m_szIoctlString), "%s", pszText != nullptr ? pszText : "");
}

// Script words are taken in turns, expect first. For "" ATDT\T CONNECT the pair of quotes waits
// for nothing, the second word is sent with the phone number put in, and CONNECT is awaited. The
// script may end after either kind of word.
int SLSocket::Dial(const char* pszPhone, const char*, const char*, const char* pszScript)
{
    if (pszScript == nullptr)
        return k_iChatOk;
    // strtok_r writes end bytes into its text, so it works on a copy, end byte included.
    std::vector<char> script(pszScript, pszScript + std::strlen(pszScript) + 1);
    char* pszLast = nullptr;
    const char* k_pszBlanks = " \t\n";
    char* pszToken = strtok_r(script.data(), k_pszBlanks, &pszLast);
    while (pszToken != nullptr) {
        if (ExpectString(pszToken) != k_iChatOk)
            return k_iChatExpectFailed;
        pszToken = strtok_r(nullptr, k_pszBlanks, &pszLast);
        if (pszToken == nullptr)
            return k_iChatOk;
        // Echo checking starts switched off for each send word; an \E lasts to the end of its own
        // word.
        if (SendString(pszToken, pszPhone, 0) != k_iChatOk)
            return k_iChatSendFailed;
        pszToken = strtok_r(nullptr, k_pszBlanks, &pszLast);
    }
    return k_iChatOk;
}

int SLSocket::_SendChar(char c, int iEcho)
{
    if (write(m_iSocketFd, &c, 1) != 1)
        return k_iChatWriteFailed;
    if (!iEcho)
        return k_iChatOk;
    char cEcho;
    // Characters other than the one sent are read and dropped until its echo comes.
    do {
        ssize_t iRead;
        do {
            iRead = read(m_iSocketFd, &cEcho, 1);
        } while (iRead < 0 && errno == EINTR);
        if (iRead != 1)
            return k_iChatEchoFailed;
    } while (cEcho != c);
    return k_iChatOk;
}

int SLSocket::SendString(const char* pszText, const char* pszPhone, int iEcho)
{
    for (const char* p = pszText; *p != '\0'; ++p) {
        int iResult = k_iChatOk;
        if (*p != '\\') {
            iResult = _SendChar(*p, iEcho);
        } else {
            ++p;
            switch (*p) {
            // Has to return here: the loop's own step would otherwise move p past the end byte.
            case '\0': return k_iChatBackslashAtEnd;
            case 'E': iEcho = 1; break;
            case 'e': iEcho = 0; break;
            case 'T':
                // The phone number is outside text: it is sent as a send
                // string of its own, but cannot send itself again.
                if (pszPhone == nullptr)
                    return k_iChatUnknownEscape;
                // Escapes in the number are obeyed, but with a null phone a \T inside it fails,
                // which stops endless recursion. iEcho is passed by value, so an \E or \e there
                // does not change the rest of this string.
                iResult = SendString(pszPhone, nullptr, iEcho);
                break;
            case 'c':
                // As the last escape, \c leaves before the closing carriage return is sent;
                // elsewhere it has no effect.
                if (p[1] == '\0')
                    return k_iChatOk;
                break;
            case 'd': SleepMicroSeconds(2000000); break;
            case 'p': SleepMicroSeconds(250000); break;
            case 'r': iResult = _SendChar('\r', iEcho); break;
            case 's': iResult = _SendChar(' ', iEcho); break;
            default: return k_iChatUnknownEscape;
            }
        }
        if (iResult != k_iChatOk)
            return iResult;
    }
    if (write(m_iSocketFd, "\r", 1) != 1)
        return k_iChatReturnFailed;
    return k_iChatOk;
}

int SLSocket::ExpectString(const char* pszText)
{
    // A pair of quotes is the script's way to write an empty expect, so that a script can begin
    // with a send.
    if (std::strcmp(pszText, "\"\"") == 0)
        return k_iChatOk;
    std::string expected;
    for (const char* p = pszText; *p != '\0'; ++p) {
        if (*p != '\\') {
            expected += *p;
            continue;
        }
        ++p;
        if (*p == '\0')
            return k_iChatReadFailed;
        if (*p == 'r')
            expected += '\r';
        else if (*p == 's')
            expected += ' ';
        else
            return k_iChatUnknownEscape;
    }
    // Guards expected[0] below and avoids setting an alarm for nothing.
    if (expected.empty())
        return k_iChatOk;
    // One alarm covers the whole text, not each character. The destructor takes it back on every
    // return below.
    ExpectTimer timer;
    if (!timer.Start(k_uiExpectSeconds))
        return k_iChatNoTimer;
    char c;
    do {
        if (ExpectRead(&c) != 1)
            return k_iChatReadFailed;
    } while (c != expected[0]);
    std::string window(1, c);
    while (window.size() < expected.size()) {
        if (ExpectRead(&c) != 1)
            return k_iChatReadFailed;
        window += c;
    }
    // The window slides by one character, so overlapping starts are not missed. For "OK" in the
    // input "xOOK" the x is skipped, the window becomes "OO", then drops its first O and becomes
    // "OK".
    while (window != expected) {
        if (ExpectRead(&c) != 1)
            return k_iChatReadFailed;
        window.erase(0, 1);
        window += c;
    }
    return k_iChatOk;
}

int SLSocket::ExpectRead(char* pc)
{
    // Waits in slices so that an alarm that fires just before a wait still
    // ends the expect.
    for (;;) {
        if (g_iCaughtAlarm)
            return -1;
        pollfd entry{m_iSocketFd, POLLIN, 0};
        const int iReady = poll(&entry, 1, 1000);
        // An interrupted wait is not an error here: the loop comes round and the flag tells
        // whether it was the expect's alarm.
        if (iReady < 0 && errno != EINTR)
            return -1;
        if (iReady > 0)
            break;
    }
    // The alarm may have fired while data arrived; the time limit then wins over the data.
    if (g_iCaughtAlarm)
        return -1;
    return read(m_iSocketFd, pc, 1) == 1 ? 1 : -1;
}

void SLSocket::SleepMicroSeconds(unsigned uiMicroSeconds)
{
    // The microseconds part must stay below 1000000, hence the split: 2000000 gives 2 and 0,
    // 250000 gives 0 and 250000. A signal can end the wait early.
    timeval wait{long(uiMicroSeconds / 1000000), long(uiMicroSeconds % 1000000)};
    select(0, nullptr, nullptr, nullptr, &wait);
}

// Makes a byte readable for traces: 13 gives "^M" (13 + 64 is 'M') and 200 gives "\310" in octal.
// The text is in a static buffer that the next call overwrites, so two results cannot be used in
// one print.
const char* SLSocket::ControlToString(char c)
{
    static char s_acText[8];
    // Where char is signed, bytes from 128 up would be negative and land in the branch for control
    // characters.
    const unsigned char uc = static_cast<unsigned char>(c);
    if (uc == 0)
        std::strcpy(s_acText, "\\0");
    else if (uc < 32)
        std::snprintf(s_acText, sizeof(s_acText), "^%c", uc + 64);
    else if (uc == 127)
        std::strcpy(s_acText, "DEL");
    else if (uc < 127)
        std::snprintf(s_acText, sizeof(s_acText), "%c", uc);
    else
        std::snprintf(s_acText, sizeof(s_acText), "\\%03o", uc);
    return s_acText;
}
