/*
 * Resolves host and service names and turns addresses and error numbers into text for the sockets
 * and logs. Both lookups build their entry in one storage object per thread and give the caller a
 * shallow copy whose pointers lead into it. An entry therefore lasts until the next lookup of the
 * same kind on that thread, and must not be kept beyond it or freed.
 */
#include "foundation/net/NetLookup.h"

#include "foundation/core/VekServices.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Storage behind the pointers of the last copied entries of this thread.
struct LookupStorage {
    hostent host{};
    // Holds the names and address list that host points to. A reply that does not fit makes the
    // lookup fail with -1.
    char hostBuffer[4096];
    servent service{};
    std::string serviceName;
    std::string serviceProto;
    // A servent's alias list ends with a null pointer, so this single entry is an empty list.
    char* serviceAliases[1] = {nullptr};
};

LookupStorage& Storage()
{
    thread_local LookupStorage storage;
    return storage;
}

}  // namespace

int GetHostByName(const char* pszName, hostent* pEntry, hostent_data*)
{
    if (pszName == nullptr || *pszName == '\0' || pEntry == nullptr)
        return -1;
    LookupStorage& s = Storage();
    hostent* pResult = nullptr;
    int iHostErr = 0;
    // An unknown name can come back as 0 with a null result, so both are checked. The family and
    // first-address tests let callers copy an IPv4 address from h_addr_list[0] without checking
    // again.
    if (gethostbyname_r(pszName, &s.host, s.hostBuffer, sizeof s.hostBuffer, &pResult, &iHostErr) != 0 ||
        pResult == nullptr || pResult->h_addrtype != AF_INET || pResult->h_addr_list[0] == nullptr)
        return -1;
    *pEntry = *pResult;
    return 0;
}

int GetServiceByName(const char* pszName, const char* pszProtocol, servent* pEntry, servent_data*)
{
    if (pszName == nullptr || pEntry == nullptr)
        return -1;
    // A plain number is no service name here: callers try it as a port themselves.
    if (*pszName >= '0' && *pszName <= '9')
        return -1;
    const char* pszProto = pszProtocol != nullptr ? pszProtocol : "tcp";
    const int iPort = vek::LookupServicePort(pszName, pszProto);
    if (iPort <= 0)
        return -1;
    LookupStorage& s = Storage();
    // Copying the texts frees the entry from the caller's strings. The data() pointers are taken
    // after the assignments, since assigning may move a string's buffer.
    s.serviceName = pszName;
    s.serviceProto = pszProto;
    s.service.s_name = s.serviceName.data();
    s.service.s_aliases = s.serviceAliases;
    // Stored in network byte order because readers of a servent, such as ServicePort, apply ntohs.
    s.service.s_port = static_cast<int>(htons(static_cast<uint16_t>(iPort)));
    s.service.s_proto = s.serviceProto.data();
    *pEntry = s.service;
    return 0;
}

int InetNtoA(in_addr address, char* pszText, int iLen)
{
    if (pszText == nullptr || iLen <= 0)
        return -1;
    char text[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr || text[0] == '\0')
        return -1;
    std::strncpy(pszText, text, static_cast<size_t>(iLen) - 1);
    pszText[iLen - 1] = '\0';
    return 0;
}

int StrError(int iErr, char* pszText, int iLen)
{
    if (pszText == nullptr || iLen <= 0)
        return -1;
    char buffer[256] = "";
    // The GNU form returns the text, which may or may not be the buffer.
    const char* pszMsg = strerror_r(iErr, buffer, sizeof buffer);
    if (pszMsg == nullptr || *pszMsg == '\0')
        return -1;
    std::strncpy(pszText, pszMsg, static_cast<size_t>(iLen) - 1);
    pszText[iLen - 1] = '\0';
    return 0;
}

char* StrTok(char* pszText, const char* pszDelimiters, char**) { return std::strtok(pszText, pszDelimiters); }

// Both bounds are included.
int InRange(int iVal, int iMin, int iMax) { return (iMin <= iVal && iVal <= iMax) ? 1 : 0; }
