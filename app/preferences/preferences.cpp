#include "app/preferences/preferences.h"

#include <QSettings>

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

void loadPreferences(PreferenceMap &preferences, QSettings &store)
{
    for (const PreferenceDefault &d : preferenceDefaults) {
        const QString key = QString::fromLatin1(d.key);
        if (!store.contains(key))
            continue;
        preferences.insert(key, store.value(key, d.value).toInt());
    }
}

void savePreferences(const PreferenceMap &preferences, QSettings &store)
{
    for (const PreferenceDefault &d : preferenceDefaults) {
        const QString key = QString::fromLatin1(d.key);
        store.setValue(key, preferenceValue(preferences, key));
    }
}

int preferenceValue(const PreferenceMap &preferences, const QString &key)
{
    return preferences.value(key, 0);
}
