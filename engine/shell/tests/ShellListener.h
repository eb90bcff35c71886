// The command shell's connection in tests: a loopback socket that listens
// (the connection is made, nothing is read), named "vek_client_ymr" in a
// services file that VEK_SERVICES points at.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace enginetest {

// The listening socket; the services file is written to sServicesFile.
inline int ListenForShell(const std::string& sServicesFile)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::ofstream(sServicesFile) << "vek_client_ymr " << ntohs(address.sin_port) << "/tcp\n";
    setenv("VEK_SERVICES", sServicesFile.c_str(), 1);
    return listener;
}

}  // namespace enginetest
