#pragma once

#include <QtGlobal>

// Days between background checks for an "UpdatesCheckFrequency" value, clamped to 0..6:
// 0, 1, 3, 7, 15, 30 or -1 ("Every program run" and "Never" give no periodic check).
int updateIntervalDays(int frequency);

// Whether the update time line's tick sends a check: the interval is positive and
// lastCheck + interval days, in unsigned 32-bit arithmetic, lies before now.
bool backgroundCheckDue(int frequency, quint32 lastCheck, quint32 now);

// The current time in whole seconds since 1970-01-01 00:00 UTC.
quint32 currentUtcSeconds();

// "LastUpdateCheck" in the settings store, 0 when absent or unreadable.
quint32 storedLastUpdateCheck();
void recordLastUpdateCheck(quint32 now);
