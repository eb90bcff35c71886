// A serial terminal line used as one more kind of socket: opened and set raw,
// read and written in full counts, flag-framed messages on it, and a modem
// chat script (expect and send strings) with a phone number.
#pragma once

#include "foundation/net/Socket.h"

#include <termios.h>

// Set by the expect timer's alarm handler.
extern volatile int g_iCaughtAlarm;
// Raw input collected while the dump level is 2.
extern UCHAR DumpBuffer[10000];

// The alarm handler of the expect timer.
extern "C" void SignalAlarm(int iSignal);

// An expect string must be matched within this many seconds of its start.
inline constexpr unsigned k_uiExpectSeconds = 45;

// Failures of OpenSocket: the open failed or the device name is no plain
// name under /dev, not a terminal, attributes unreadable, a numeric speed
// that is no known line rate, attributes not settable.
inline constexpr int k_iLineOpenFailed = -1;
inline constexpr int k_iLineNotATerminal = -2;
inline constexpr int k_iLineUnreadable = -3;
inline constexpr int k_iLineBadSpeed = -4;
inline constexpr int k_iLineUnsettable = -5;

// Results of the chat script. Dial: an expect or a send failed. SendString:
// a backslash at the end, an unknown escape, a failed write, echo read or
// closing carriage return. ExpectString: a read failed or timed out (or a
// backslash at the end), an unknown escape, no timer.
inline constexpr int k_iChatOk = 0;
inline constexpr int k_iChatExpectFailed = -1;
inline constexpr int k_iChatSendFailed = -2;
inline constexpr int k_iChatBackslashAtEnd = -1;
inline constexpr int k_iChatUnknownEscape = -2;
inline constexpr int k_iChatWriteFailed = -3;
inline constexpr int k_iChatEchoFailed = -4;
inline constexpr int k_iChatReturnFailed = -5;
inline constexpr int k_iChatReadFailed = -1;
inline constexpr int k_iChatNoTimer = -3;

class SLSocket : public Socket {
public:
    SLSocket();
    ~SLSocket() override;

    using Socket::OpenSocket;
    // Opens "/dev/" + device and sets it raw. An empty speed or device keeps
    // the stored one. The descriptor (the held one at once) or a k_iLine...
    // failure; after k_iLineNotATerminal, k_iLineUnreadable and
    // k_iLineUnsettable the device is closed again.
    int OpenSocket(const char* pszSpeed, const char* pszDevice, PARITY eParity, int iModem) override;
    int Bind(const char*, int) override { return 1; }
    int Bind(const char*, const char*) override { return 1; }
    int Connect(const char*, int) override { return 1; }
    int Connect(const char*, const char*) override { return 1; }
    // Flag framing; raw dump while the dump level is 2.
    int SendMsg(const UCHAR* pucMsg, int iLen) override;
    int RecvMsg(UCHAR* pucMsg, int iMaxLen) override;
    // Full count or end of input; partial writes repeated.
    int Read(UCHAR* pucBuf, int iCount) override;
    int Write(const UCHAR* pucBuf, int iCount) override;

    int Drain();
    // 0 queued input, 1 queued output, 2 both; other values -1.
    int Flush(int iWhich);
    termios* TermIOS() { return &m_TermIOS; }
    void SetIoctlString(const char* pszText);

    // Runs a chat script; dialer and substitutes are not used.
    // k_iChatOk, k_iChatExpectFailed or k_iChatSendFailed.
    int Dial(const char* pszPhone, const char* pszDialer, const char* pszSubstitutes, const char* pszScript);
    // One send string; "\T" sends pszPhone (null: no phone number to send).
    // k_iChatOk, k_iChatBackslashAtEnd, k_iChatUnknownEscape,
    // k_iChatWriteFailed, k_iChatEchoFailed or k_iChatReturnFailed.
    int SendString(const char* pszText, const char* pszPhone, int iEcho);
    // Waits for one expect string: k_iChatOk, k_iChatReadFailed,
    // k_iChatUnknownEscape or k_iChatNoTimer.
    int ExpectString(const char* pszText);
    // One byte of an expect: 1, or -1 when the timer fired or no byte came.
    int ExpectRead(char* pc);
    static void SleepMicroSeconds(unsigned uiMicroSeconds);
    // Printable form of one character, in a buffer the next call overwrites.
    static const char* ControlToString(char c);

    const char* BaudRate() const { return m_acBaudRate; }
    const char* DeviceName() const { return m_acDevice; }
    PARITY Parity() const { return m_eParity; }

protected:
    char m_acBaudRate[10];
    char m_acDevice[102];
    PARITY m_eParity = g_eNoneParity;
    int m_iDirect = 1;
    char m_szIoctlString[256];
    termios m_TermIOS{};

private:
    int _Configure();
    int _RawDump();
    int _SendChar(char c, int iEcho);
};

// The termios speed of a line rate given as text ("9600"); false when the
// text is not a rate a serial line knows.
bool LineSpeed(const char* pszRate, speed_t* pSpeed);
