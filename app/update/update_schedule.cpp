/*
 * Holds the time rules for background update checks. The interval test and the back-off test are
 * independent of each other, and both take the time from their caller. Failures are counted in the
 * caller's struct, while the last check goes through the settings store.
 */
#include "app/update/update_schedule.h"

#include "app/preferences/settings.h"

#include <QDateTime>
#include <algorithm>

int updateIntervalDays(int frequency)
{
    static const int days[7] = {0, 1, 3, 7, 15, 30, -1};
    return days[std::clamp(frequency, 0, 6)];
}

bool backgroundCheckDue(int frequency, quint32 lastCheck, quint32 now)
{
    const int days = updateIntervalDays(frequency);
    if (days < 1)
        return false;
    const quint32 due = lastCheck + quint32(days) * 86400u;
    return due < now;
}

bool backoffAllows(const UpdateBackoff &backoff, quint32 now)
{
    if (backoff.failures == 0)
        return true;
    if (backoff.failures >= UpdateBackoff::maxFailures)
        return false;
    // One failure waits 3600 s, two 7200 s, three 14400 s; returning early at maxFailures keeps
    // the shift small.
    const quint32 wait = 3600u << (backoff.failures - 1);
    return now < backoff.lastFailure || now - backoff.lastFailure >= wait;
}

void noteFailedCheck(UpdateBackoff &backoff, quint32 now)
{
    ++backoff.failures;
    backoff.lastFailure = now;
}

quint32 currentUtcSeconds()
{
    return quint32(QDateTime::currentMSecsSinceEpoch() / 1000);
}

quint32 storedLastUpdateCheck()
{
    OMBR_Settings settings;
    return settings.value(QStringLiteral("LastUpdateCheck"), 0u).toUInt();
}

void recordLastUpdateCheck(quint32 now)
{
    OMBR_Settings settings;
    settings.setValue(QStringLiteral("LastUpdateCheck"), now);
}
