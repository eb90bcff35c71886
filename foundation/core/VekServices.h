// Service-name lookup: the file named by VEK_SERVICES first, then the system table.
#pragma once

namespace vek {

inline constexpr const char* k_szServicesVariable = "VEK_SERVICES";

// Port (host order) of a service name or port-number text for protocol
// pszProto ("tcp" or "udp"). A text made only of digits is taken as the port.
// Returns -1 when the name is unknown or the number is out of range.
int LookupServicePort(const char* pszService, const char* pszProto);

}  // namespace vek
