// sensors: the weather-station poller. Polls the station on the serial line
// "ttym2" about every three seconds and keeps the "loc_sensors_" records of
// the record database current; runs until it is stopped by a signal.
#include "foundation/core/Confinement.h"
#include "hwd/sensors/CSENSORS.h"

#include "foundation/core/VekClock.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

constexpr const char* k_szPortName = "ttym2";
constexpr int k_iPassesPerInterval = 60;
constexpr time_t k_tForcedEvery = 3600;

}  // namespace

int main()
{
    vek::ConfineProgram({.bNetwork = true, .bSerialLines = true});
    auto pSensors = std::make_unique<CSENSORS>();
    std::printf("Sensors Test Number THREE\n");
    std::fflush(stdout);
    if (pSensors->Initialize(k_szPortName) != 1) {
        std::printf("Sensors: Initialization failed.\n");
        std::fflush(stdout);
        pSensors.reset();
        return 0;
    }
    int iPasses = 0;
    time_t tLastWrite = 0;
    char szSummary[WR25Tracker::k_iMsgSize] = "";
    for (;;) {
        if (iPasses >= k_iPassesPerInterval) {
            pSensors->TimeSlice();
            iPasses = 0;
        }
        const int iForce = vek::Now() - tLastWrite >= k_tForcedEvery ? 1 : 0;
        if (pSensors->Interrogate(iForce, szSummary) == 1) {
            const time_t tNow = vek::Now();
            char szDate[64] = "";
            std::tm local{};
            if (localtime_r(&tNow, &local) != nullptr)
                std::strftime(szDate, sizeof szDate, "%a %b %e %H:%M:%S %Y\n", &local);
            std::printf("\n%s%s\n", szDate, szSummary);
            std::fflush(stdout);
            tLastWrite = tNow;
        }
        sleep(1);
        ++iPasses;
    }
}
