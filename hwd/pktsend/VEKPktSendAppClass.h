// The line sender: registers with YMR like a hardware daemon and sends each
// line typed on standard input, addressed to all, as one message.
#pragma once

#include "hwd/base/VEKHalAppClass.h"

#include <cstdio>

class VEKPktSendAppClass : public VEKHalAppClass {
public:
    // Room for a line and its NUL.
    static constexpr int k_iLineSize = 2052;
    static constexpr const char* k_szSelectAll = "SELECT ALL";
    static constexpr unsigned k_uiPauseSeconds = 3;

    VEKPktSendAppClass() : VEKHalAppClass(g_eHalNoEventLog, g_eHalWithParser) {}
    ~VEKPktSendAppClass() override = default;

    // Prompts, reads and sends lines until the input ends; returns the exit
    // status then (1).
    int SendLines(FILE* pInput);

private:
    // 1 with a line in pszLine; 0 at the end of the input; -1 for a line
    // longer than the buffer (read to its end and dropped).
    static int _ReadLine(FILE* pInput, char* pszLine);
    void _Send(const char* pszLine);
};
