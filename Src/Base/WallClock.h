// The process's monotonic time origin, for durations a report or a statistic prints.
#pragma once

// Seconds (milliseconds) since the first call of either in the process. Process-wide on
// purpose: it only fixes an origin, and every reader wants the same one.
double GetCurrentUnixTime();
double GetCurrentUnixTimeMs();
