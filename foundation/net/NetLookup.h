// Name lookups and small text helpers shared by the socket family and the logs.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

// Unused scratch records of the lookup calls (kept for their signatures).
struct hostent_data {
    int dummy;
};
struct servent_data {
    int dummy;
};

// Copies the host entry of name to entry. 0, or -1 when the name is unknown.
// The entry's pointers refer to per-thread storage that the next lookup reuses.
int GetHostByName(const char* pszName, hostent* pEntry, hostent_data* pData);

// Copies the service entry of name for protocol ("tcp", "udp") to entry; the
// unit's service table (VEK_SERVICES) is asked first. 0, or -1 when unknown.
int GetServiceByName(const char* pszName, const char* pszProtocol, servent* pEntry, servent_data* pData);

// Dotted-decimal text of address into text (at most len bytes, terminated).
// 0, or -1 when no text could be made.
int InetNtoA(in_addr address, char* pszText, int iLen);

// The system's message for err into text (at most len bytes, terminated).
// 0, or -1 when the text is empty.
int StrError(int iErr, char* pszText, int iLen);

// The next token as strtok gives it; one tokenizer state per process, last unused.
char* StrTok(char* pszText, const char* pszDelimiters, char** ppszLast);

// 1 when min <= val <= max, else 0.
int InRange(int iVal, int iMin, int iMax);
