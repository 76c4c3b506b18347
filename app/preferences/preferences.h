#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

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

// The processor threads Qt reports, at least 1: the bound of "ThreadCount".
int processorThreadCount();

// The items of a preference that is chosen in a combo box, in the order of their values; empty
// for the other keys.
QStringList preferenceChoices(const QString &key);

// What value under key stands for, as the preferences dialog shows it and so as the program
// uses it: a value outside a combo box's items is the key's default, a check box reads 0 or 1,
// the base font size 8 to 18 (a size below 6 stays: the window then chooses one), the thread
// count 1 to threads. Other keys keep their value.
int shownPreference(const QString &key, int value, int threads);

// Overwrites the entries of the table's keys that the store holds, each read as shownPreference()
// gives it; a value that is not a number reads 0 first. No other key of the store or of the map
// is touched.
void loadPreferences(PreferenceMap &preferences, QSettings &store, int threads = processorThreadCount());

// Writes all eight keys as integers, changed or not.
void savePreferences(const PreferenceMap &preferences, QSettings &store);

// The value under key, 0 when the map lacks it; never adds the key.
int preferenceValue(const PreferenceMap &preferences, const QString &key);
