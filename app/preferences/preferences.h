#pragma once

#include <QMap>
#include <QString>

class QSettings;

// The user's eight preferences, by key. Every map starts from defaultPreferences(); an absent key
// reads 0 through preferenceValue().
using PreferenceMap = QMap<QString, int>;

struct PreferenceDefault
{
    const char *key;
    int value;
};

// The defaults table, in the order in which the preferences are loaded and saved.
extern const PreferenceDefault preferenceDefaults[8];

PreferenceMap defaultPreferences();

// Overwrites the entries of the table's keys that the store holds; a value that is not a number
// reads 0. No other key of the store or of the map is touched.
void loadPreferences(PreferenceMap &preferences, QSettings &store);

// Writes all eight keys as integers, changed or not.
void savePreferences(const PreferenceMap &preferences, QSettings &store);

// The value under key, 0 when the map lacks it; never adds the key.
int preferenceValue(const PreferenceMap &preferences, const QString &key);
