/*
 * Waits for an input on the GPI device and sends YMR a fixed command when it fires. Run opens the
 * device and the record database once, then repeats _Watch without end. A pass that fails or sees
 * no trigger simply returns, and the next one starts over with a fresh reading; otherwise it ends
 * in _SendTrigger.
 */
#include "hwd/gpiwatch/VEKGpiAppClass.h"

#include "foundation/core/FloorPaths.h"
#include "foundation/core/VekPaths.h"
#include "platform/gpi/GpiDevice.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The open device, closed when the object goes.
class GpiHandle {
public:
    explicit GpiHandle(const char* pszPath) : m_iFd(GpiOpen(pszPath)) {}
    ~GpiHandle()
    {
        if (m_iFd >= 0)
            GpiClose(m_iFd);
    }
    // A copy would close the same descriptor a second time.
    GpiHandle(const GpiHandle&) = delete;
    GpiHandle& operator=(const GpiHandle&) = delete;
    int Fd() const { return m_iFd; }

private:
    int m_iFd;
};

}  // namespace

int VEKGpiAppClass::Run()
{
    const GpiHandle gpi(vek::FixedPath(vek::k_szGpiDevice).c_str());
    if (gpi.Fd() < 0) {
        DebugString("Gpi: Error opening gpi device [", (std::string(vek::k_szGpiDevice) + "]").c_str());
        return 1;
    }
    if (OpenDifFile() == 0) {
        DebugString("Gpi: Error opening Dif File...");
        return 1;
    }
    for (;;)
        _Watch(gpi.Fd());
}

void VEKGpiAppClass::_Watch(int iDevice)
{
    // Pausing first keeps a pass that fails at once from spinning. The skip below sleeps again, so
    // an input held active is read about every 6 seconds.
    sleep(k_uiPauseSeconds);

    unsigned char ucInputs = 0;
    GpiIoctl(iDevice, GPI_READ_INPUTS, &ucInputs);
    DebugString("Initial in Byte", ucInputs);
    // The driver cannot arm input 1 while it is active: wait for its release.
    if ((ucInputs & INPUT_I1_MASK) != 0) {
        DebugString("DRIVER BUG!!!");
        DebugString("Can't enable input 1 interrupt w/ state active");
        DebugString("Skipping input");
        sleep(k_uiPauseSeconds);
        return;
    }
    if (GpiIoctl(iDevice, GPI_INPUT_INTR, 1) < 0) {
        ErrorString("ERROR: GPI_INPUT_INTR ");
        return;
    }
    if (GpiIoctl(iDevice, GPI_WAIT_FOR_INPUT, &ucInputs) < 0) {
        ErrorString("ERROR: GPI_WAIT_FOR_INPUT ");
        return;
    }
    DebugString("GPI Input ", ucInputs);
    // The wait may end with input 1 not set in the byte, so the bit is tested before anything is
    // sent.
    if ((ucInputs & INPUT_I1_MASK) == 0) {
        DebugString("GPI INPUT_I1_MASK not set");
        return;
    }
    _SendTrigger();
}

void VEKGpiAppClass::_SendTrigger()
{
    // Comes before the packet is filled, because it may receive into that same packet or replace
    // the connection.
    KeepConnection();
    YmrNexo.m_iTarget = -1;
    YmrNexo.PutSelect(k_szSelectAll);
    YmrNexo.PutDataType(0);
    YmrNexo.PutData(k_szTrigger, static_cast<unsigned>(std::strlen(k_szTrigger) + 1));
    YmrNexo.m_ulMessageExpiration = 0;
    m_Link.Messages().Reset();
    YmrNexo.Serialize(m_Link.Messages());
    if (m_Link.Messages().Send() >= 0)
        DebugString("GPI sent PE RUN/LOAD to YMR.");
    else
        DebugString("GPI Failed to send PE RUN/LOAD to YMR.");
}
