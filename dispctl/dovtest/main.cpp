// dovtest: the operator's console for driving the display engine by hand.
//   dovtest
// Needs an X display (DISPLAY) for the forecast pager's font metrics and a
// display engine already listening on "dovrik-server". Keys, one per line:
// L load (almanac, moon, pages, then the flavour "Germany_Forecast"), R run,
// S stop, P pass-through on, N pass-through off, T toggle, Q quit. The end
// of the input ends the console with status 0.
#include "foundation/core/Confinement.h"
#include "dispctl/Astro.h"
#include "dispctl/DovrikCommand.h"
#include "dispctl/Moon.h"
#include "dispctl/dovtest/ConsoleAlmanac.h"
#include "dispctl/dovtest/EuroPaginator.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"
#include "foundation/log/EventErrorLog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* k_szFlavor = "Germany_Forecast";
constexpr const char* k_szPrompt = "Enter (L)oad, (R)un, (S)top, (P)assthru, (T)oggle, (N)o Passhtru, or (Q)uit: ";

// Never opened: the console's event log.
EventErrorLog g_errlog;

}  // namespace

int main()
{
    vek::ConfineProgram({.bNetwork = true, .bReboots = true, .bStartsPrograms = true, .bXDisplay = true});
    g_pDifTable = OpenDifDatabase();
    controller::Astro astro;
    controller::EuroPaginator pager;
    controller::Moon moon;
    controller::DovrikCommand command;

    for (;;) {
        vek::ConsoleOut("%s", k_szPrompt);
        vek::ConsoleFlush();
        const int iKey = std::getchar();
        if (iKey == EOF)
            break;
        // The character after the key, normally the line feed; an end of
        // input there ends the loop at the next prompt.
        std::getchar();
        switch (std::toupper(iKey)) {
        case 'L':
            controller::UpdateConsoleAlmanac(astro);
            moon.UpdateMoonPhaseAlmanac();
            pager.Paginate();
            command.LoadFlavor(k_szFlavor);
            break;
        case 'R': command.RunFlavor(k_szFlavor); break;
        case 'S': command.StopFlavor(k_szFlavor); break;
        case 'P': command.StartPassthru(); break;
        case 'N': command.StopPassthru(); break;
        case 'T':
            command.StopPassthru();
            command.StartPassthru();
            break;
        case 'Q': std::exit(0);
        default: break;
        }
    }
    vek::ConsoleOut("\n");
    vek::ConsoleFlush();
    return 0;
}
