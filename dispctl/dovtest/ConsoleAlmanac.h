// The almanac step of the test console's L key: this unit's own almanac
// records ("loc_00000_"), from the controller's almanac computations.
#pragma once

#include "dispctl/Astro.h"

namespace controller {

// Today's and tomorrow's day and month names, the sun, moon and twilight
// times as "HH:MM" ("-----" when not computed), the day flag and the
// forecast period.
void UpdateConsoleAlmanac(Astro& astro);

}  // namespace controller
