/*
 * Loads, checks and saves the integer preferences, all driven by one table of keys and defaults.
 * Stored values pass through shownPreference() on their way into the map, while saving writes the
 * map's values as they are. The combo box texts also serve as the range check, since the number of
 * items bounds the values allowed.
 */
#include "app/preferences/preferences.h"

#include <QSettings>
#include <QThread>
#include <algorithm>

const PreferenceDefault preferenceDefaults[8] = {
    {"UpdatesCheckFrequency", 3}, {"DNGCompression", 0}, {"SubtractBlack", 0}, {"EmbedStandardProfile", 1},
    {"DebugLog", 0},              {"ThreadCount", 4},    {"DNGDataMax", 1},    {"StandardFontSize", 1},
};

PreferenceMap defaultPreferences()
{
    PreferenceMap map;
    for (const PreferenceDefault &d : preferenceDefaults)
        map.insert(QString::fromLatin1(d.key), d.value);
    return map;
}

int processorThreadCount()
{
    return std::max(1, QThread::idealThreadCount());
}

// An item's position is the stored value, so reordering or inserting texts changes the meaning of
// saved settings: "Every week" is 3.
QStringList preferenceChoices(const QString &key)
{
    if (key == QLatin1String("UpdatesCheckFrequency"))
        return {QStringLiteral("Every program run"), QStringLiteral("Every day"), QStringLiteral("Every 3 days"),
                QStringLiteral("Every week"), QStringLiteral("Every 2 weeks"), QStringLiteral("Every month"),
                QStringLiteral("Never")};
    if (key == QLatin1String("DebugLog"))
        return {QStringLiteral("None"), QStringLiteral("Errors"), QStringLiteral("All")};
    if (key == QLatin1String("DNGCompression"))
        return {QStringLiteral("compressed (lossless)"), QStringLiteral("uncompressed")};
    if (key == QLatin1String("DNGDataMax"))
        return {QStringLiteral("Normal White"), QStringLiteral("Specular White"),
                QStringLiteral("Data max (or specular)"), QStringLiteral("Data format max")};
    return {};
}

int shownPreference(const QString &key, int value, int threads)
{
    if (key == QLatin1String("SubtractBlack") || key == QLatin1String("EmbedStandardProfile"))
        return value != 0 ? 1 : 0;
    // 5 stays 5, 6 and 7 become 8, and 30 becomes 18.
    if (key == QLatin1String("StandardFontSize"))
        return value < 6 ? value : std::clamp(value, 8, 18);
    if (key == QLatin1String("ThreadCount"))
        return std::clamp(value, 1, std::max(1, threads));
    // DNGCompression has two items, so a stored 2 falls back to its default 0. Keys without items
    // skip this check.
    const int choices = preferenceChoices(key).size();
    if (choices > 0 && (value < 0 || value >= choices))
        return preferenceValue(defaultPreferences(), key);
    return value;
}

void loadPreferences(PreferenceMap &preferences, QSettings &store, int threads)
{
    for (const PreferenceDefault &d : preferenceDefaults) {
        const QString key = QString::fromLatin1(d.key);
        // A key missing from the store leaves the map's entry alone, so the caller's defaults
        // survive.
        if (!store.contains(key))
            continue;
        preferences.insert(key, shownPreference(key, store.value(key, d.value).toInt(), threads));
    }
}

void savePreferences(const PreferenceMap &preferences, QSettings &store)
{
    for (const PreferenceDefault &d : preferenceDefaults) {
        const QString key = QString::fromLatin1(d.key);
        // A key the map lacks is written as 0, not as its table default.
        store.setValue(key, preferenceValue(preferences, key));
    }
}

int preferenceValue(const PreferenceMap &preferences, const QString &key)
{
    return preferences.value(key, 0);
}
