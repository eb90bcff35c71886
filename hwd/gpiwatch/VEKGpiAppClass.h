// The GPI trigger: watches input 1 of the general-purpose input board and,
// each time the input is raised, asks YMR to have the real-time engine run
// and reload its presentation ("CALL PE RUN; CALL PE LOAD", addressed to
// all); when YMR has gone meanwhile (ended or started again), it connects
// and registers again before it sends. It receives no commands. Its start-up leaves the scheduling priority
// as the process was started with; its event log "HAL.errlog" is a table.
#pragma once

#include "hwd/base/VEKHalAppClass.h"

class VEKGpiAppClass : public VEKHalAppClass {
public:
    static constexpr const char* k_szSelectAll = "SELECT ALL";
    static constexpr const char* k_szTrigger = "CALL PE RUN; CALL PE LOAD";
    static constexpr unsigned k_uiPauseSeconds = 3;

    VEKGpiAppClass() : VEKHalAppClass(g_eHalTableEventLog, g_eHalNoParser, g_eKeepPriorityFrame) {}
    ~VEKGpiAppClass() override = default;

    // Opens the device and the record database, then watches the input for
    // ever. Returns 1 only when either cannot be opened.
    int Run() override;

private:
    // One pass: pause, read the inputs, arm input 1, wait for it, send the
    // trigger when input 1 fired.
    void _Watch(int iDevice);
    void _SendTrigger();
};
