/*
 * Packs each input line into the YmrNexo object, serializes that into the link's message buffer,
 * sends it and then pauses. A failed send is only reported and the loop goes on; an overlong line
 * is skipped without a send or a pause. SendLines returns only when _ReadLine has nothing more to
 * give.
 */
#include "hwd/pktsend/VEKPktSendAppClass.h"

#include <cstring>
#include <string>
#include <unistd.h>

int VEKPktSendAppClass::_ReadLine(FILE* pInput, char* pszLine)
{
    if (std::fgets(pszLine, k_iLineSize, pInput) == nullptr)
        return 0;
    const size_t length = std::strlen(pszLine);
    if (length > 0 && pszLine[length - 1] == '\n') {
        pszLine[length - 1] = '\0';
        return 1;
    }
    if (length + 1 < static_cast<size_t>(k_iLineSize))
        return 1;  // the last line, without its line feed
    // The buffer is full: the line fits when it ends right here.
    int c = std::fgetc(pInput);
    // The buffer holds 2051 characters here and the next one decides: a line feed or the end of
    // the input completes the line, anything else makes it too long.
    if (c == '\n' || c == EOF)
        return 1;
    while (c != EOF && c != '\n')
        c = std::fgetc(pInput);
    return -1;
}

void VEKPktSendAppClass::_Send(const char* pszLine)
{
    YmrNexo.m_iTarget = -1;
    YmrNexo.PutSelect(k_szSelectAll);
    YmrNexo.PutDataType(0);
    YmrNexo.m_ulMessageExpiration = 0;
    // The count includes the NUL: "AB" is passed as 3 bytes.
    YmrNexo.PutData(pszLine, static_cast<unsigned>(std::strlen(pszLine) + 1));

    DebugString("Sending");
    DebugString("addr=[", (std::string(k_szSelectAll) + "]").c_str());
    DebugString("data=[", (std::string(pszLine) + "]").c_str());

    m_Link.Messages().Reset();
    YmrNexo.Serialize(m_Link.Messages());
    if (m_Link.Messages().Send() < 0)
        DebugString("GPI Failed to send PE RUN/LOAD to YMR.");
}

int VEKPktSendAppClass::SendLines(FILE* pInput)
{
    char szLine[k_iLineSize];
    for (;;) {
        DebugString("Enter string to send");
        const int iRead = _ReadLine(pInput, szLine);
        if (iRead == 0) {
            DebugString("PktSend: Error must supply string to send");
            return 1;
        }
        if (iRead < 0) {
            DebugString("PktSend: line longer than ", k_iLineSize - 1);
            DebugString("PktSend: line not sent");
            continue;
        }
        _Send(szLine);
        sleep(k_uiPauseSeconds);
    }
}
