// One port of the synchronous serial card as a socket: opening registers the
// process with the card's driver for the port's subnet and waits until the
// driver reports the line connected; reading takes the data parts of the
// driver's messages; messages arrive in the flag framing.
#pragma once

#include "foundation/net/Socket.h"
#include "foundation/sync/WanPrimitives.h"
#include "platform/cardlink/Streams.h"

// Raw input collected in dump mode.
extern UCHAR SYDumpBuffer[10000];

class SYSocket : public Socket {
public:
    SYSocket();
    ~SYSocket() override;

    using Socket::OpenSocket;
    // Opens "/dev/psc/" + name (a name with a "/" is taken as the device's
    // own path), registers for subnet 'A' + the port number found at the
    // name's fourth character and waits for the connection; "wan01" also
    // sends the break request. The descriptor; -1 for a missing or empty name
    // or a device that cannot be opened. Registration and connection failures
    // are printed and do not change the result.
    int OpenSocket(const char* pszName) override;
    int OpenSocket(const char*, const char*, PARITY, int) override { return -1; }
    // Closes the port and drops what was queued on it.
    int CloseSocket() override;
    int Bind(const char*, int) override { return 1; }
    int Bind(const char*, const char*) override { return 1; }
    int Connect(const char*, int) override { return 0; }
    int Connect(const char*, const char*) override { return 0; }
    int SendMsg(const UCHAR* pucMsg, int iLen) override;
    // Flag framing over Read; the raw dump while the dump level is 2.
    int RecvMsg(UCHAR* pucMsg, int iMaxLen) override;
    // n bytes from the data parts of the driver's messages: the count (fewer
    // after a 10-second time-out or an empty data part), -1 when a message had
    // no data part.
    int Read(UCHAR* pucBuf, int iCount) override;
    // One data message of n bytes (0..512): n, or -1.
    int Write(const UCHAR* pucBuf, int iCount) override;

    // Subnet id and registration: 0; -1 subnet id not sent; -2 registration not sent.
    int wan_register(int fd, char cSubnet);
    // 0 connected and confirmed; -1 read failed; -2 confirm not sent; -3 the
    // driver reported a disconnect; -4 another connection command.
    int wan_connect(int fd);
    // The break request; its result is printed and returned.
    int wan_send_brk(int fd);

    const char* DeviceName() const { return m_acDevice; }

private:
    int _DumpRaw();

    int m_flag = 0;
    strbuf m_ctlbuf{};
    strbuf m_databuf{};
    WAN_primitives m_wprim{};
    UCHAR* m_pRcvBuf;
    char m_acDevice[100];
};
