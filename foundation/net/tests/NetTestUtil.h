// Helpers of the socket tests: loopback ports and socket pairs.
#pragma once

#include "foundation/net/InSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

// The port a bound socket listens on.
inline int BoundPort(int iFd)
{
    sockaddr_in address{};
    socklen_t iLen = sizeof address;
    getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &iLen);
    return ntohs(address.sin_port);
}

// A loopback port that was free a moment ago.
inline int FreePort(int iType = SOCK_STREAM)
{
    const int iFd = socket(AF_INET, iType, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int iPort = BoundPort(iFd);
    close(iFd);
    return iPort;
}

// Two connected stream sockets: ours wrapped in an InStSocket, the peer a raw fd.
struct StreamPair {
    StreamPair()
    {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        ours = new InStSocket(fds[0]);
        peer = fds[1];
    }
    ~StreamPair()
    {
        delete ours;
        if (peer >= 0)
            close(peer);
    }
    void Put(const std::string& bytes) const { (void)!write(peer, bytes.data(), bytes.size()); }
    std::string Take(size_t n) const
    {
        std::string bytes(n, '\0');
        size_t done = 0;
        while (done < n) {
            const ssize_t got = read(peer, &bytes[done], n - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }
    void ClosePeer()
    {
        close(peer);
        peer = -1;
    }
    InStSocket* ours;
    int peer;
};
