/*
 * Turns a service name or a port number in text into a host-order port. Digits are converted
 * directly; a name is searched first in the file the environment variable gives, then with
 * getservbyname_r. A failure in the file is not final, since it only passes the name on to the
 * system table.
 */
#include "VekServices.h"

#include "PlainFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace vek {
namespace {

int ParsePortNumber(const std::string& text)
{
    // Five characters are enough for 65535 and keep atoi within int: the largest text let through
    // is 99999, which the range check then turns into -1.
    if (text.empty() || text.size() > 5)
        return -1;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
    const int iPort = std::atoi(text.c_str());
    return (iPort > 0 && iPort <= 65535) ? iPort : -1;
}

// Looks the name up in a services(5) file: "name port/proto [aliases...] [# comment]".
// The file is named by whoever starts the program; opened as a plain file,
// so a link or FIFO at the name is not read.
int LookupInFile(const char* pszFile, const std::string& service, const std::string& proto)
{
    FdInStream in;
    in.Attach(OpenPlainFile(CommandLinePath(pszFile), O_RDONLY));
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::string name, portProto;
        if (!(fields >> name >> portProto))
            continue;
        const std::string::size_type slash = portProto.find('/');
        // The same name may stand once per protocol, so with "tcp" wanted a "53/udp" line is
        // passed over and the search goes on.
        if (slash == std::string::npos || portProto.substr(slash + 1) != proto)
            continue;
        bool bMatch = (name == service);
        for (std::string alias; !bMatch && fields >> alias;)
            bMatch = (alias == service);
        // The first matching line decides, even when its port is invalid and gives -1.
        if (bMatch)
            return ParsePortNumber(portProto.substr(0, slash));
    }
    return -1;
}

}  // namespace

int LookupServicePort(const char* pszService, const char* pszProto)
{
    if (pszService == nullptr || *pszService == '\0')
        return -1;
    const std::string service(pszService);
    const std::string proto(pszProto != nullptr ? pszProto : "tcp");
    if (std::isdigit(static_cast<unsigned char>(service[0])))
        return ParsePortNumber(service);

    if (const char* pszFile = std::getenv(k_szServicesVariable); pszFile != nullptr && *pszFile != '\0') {
        const int iPort = LookupInFile(pszFile, service, proto);
        if (iPort > 0)
            return iPort;
    }
    struct servent entry {};
    struct servent* pResult = nullptr;
    char buffer[1024];
    // An unknown name can also return 0, with pResult left null, so both are tested. s_port is in
    // network byte order.
    if (getservbyname_r(service.c_str(), proto.c_str(), &entry, buffer, sizeof buffer, &pResult) == 0 &&
        pResult != nullptr)
        return ntohs(static_cast<uint16_t>(pResult->s_port));
    return -1;
}

}  // namespace vek
