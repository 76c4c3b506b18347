#pragma once

#include <QtGlobal>

// Days between background checks for an "UpdatesCheckFrequency" value, clamped to 0..6:
// 0, 1, 3, 7, 15, 30 or -1 ("Every program run" and "Never" give no periodic check).
int updateIntervalDays(int frequency);

// Whether the update time line's tick sends a check: the interval is positive and
// lastCheck + interval days, in unsigned 32-bit arithmetic, lies before now.
bool backgroundCheckDue(int frequency, quint32 lastCheck, quint32 now);

// Background requests that failed during this run. A failed request is no check, so the time
// line would find the check due again at its next tick; each failure instead puts the next
// background request off, one hour after the first failure, doubling after each further one,
// and after maxFailures no background request is sent for the rest of the run.
struct UpdateBackoff
{
    static constexpr int maxFailures = 4;
    int failures = 0;
    quint32 lastFailure = 0;
};

// Whether the back-off lets a background request go out at now. A clock set back before the
// last failure lets it go at once (the count of failures still bounds the run).
bool backoffAllows(const UpdateBackoff &backoff, quint32 now);
void noteFailedCheck(UpdateBackoff &backoff, quint32 now);

// The current time in whole seconds since 1970-01-01 00:00 UTC.
quint32 currentUtcSeconds();

// "LastUpdateCheck" in the settings store, 0 when absent or unreadable.
quint32 storedLastUpdateCheck();
void recordLastUpdateCheck(quint32 now);
