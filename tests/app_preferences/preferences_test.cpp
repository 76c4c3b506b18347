/*
 * Checks the way preferences take from defaults through the settings store to a map of integers
 * and back. The tests that use the store set up a temporary one first, write to it through a
 * settings object in a block of its own, and then read through another. Results are mostly
 * compared as whole maps or key lists, so an extra or missing key fails just like a wrong value.
 * The thread limit is a fixed 8, which keeps the results independent of the machine.
 */
#include "app/preferences/preferences.h"
#include "app/preferences/settings.h"
#include "common/temp_settings.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// StandardFontSize 1 lies below the sizes the dialog offers, yet it is a valid default and must
// survive loading unchanged.
const PreferenceMap expectedDefaults{
    {"UpdatesCheckFrequency", 3}, {"DNGCompression", 0}, {"SubtractBlack", 0}, {"EmbedStandardProfile", 1},
    {"DebugLog", 0},              {"ThreadCount", 4},    {"DNGDataMax", 1},    {"StandardFontSize", 1},
};

// Loading overlays a map that already holds the defaults, so a key the store lacks keeps its
// default. The temporary store has to exist before this is called.
PreferenceMap loadedFromStore()
{
    PreferenceMap map = defaultPreferences();
    OMBR_Settings store;
    loadPreferences(map, store, 8);
    return map;
}

} // namespace

TEST(PreferenceStore, EmptyStoreGivesTheEightDefaults)
{
    TempSettingsStore temp;
    EXPECT_EQ(defaultPreferences(), expectedDefaults);
    EXPECT_EQ(loadedFromStore(), expectedDefaults);
}

// Stored values may be text, out of range or not numbers at all. "7" converts to a number but
// names no item, while "abc" converts to 0 and is then raised to the minimum of one thread.
TEST(PreferenceStore, LoadReadsStoredKeysAsTheDialogShowsThemAndNothingElse)
{
    TempSettingsStore temp;
    {
        OMBR_Settings store;
        store.setValue("DebugLog", 2);
        store.setValue("ThreadCount", "abc");
        store.setValue("DNGDataMax", "7");
        store.setValue("UpdatesCheckFrequency", -3);
        // This key and the next belong to other parts of the program. Comparing the whole map
        // shows that neither gets into the preferences.
        store.setValue("LastUpdateCheck", 123456u);
        store.setValue("MainWinGeometry", QByteArray("geometry"));
    }
    PreferenceMap expected = expectedDefaults;
    expected["DebugLog"] = 2;
    expected["ThreadCount"] = 1;           // not a number: 0, held at one thread
    expected["DNGDataMax"] = 1;            // no such item: the default
    expected["UpdatesCheckFrequency"] = 3; // no such item: the default
    EXPECT_EQ(loadedFromStore(), expected);
}

TEST(PreferenceStore, EachValueReadsAsTheDialogShowsIt)
{
    struct Case
    {
        const char *key;
        int value;
        int shown;
    };
    // Three rules apply. Choices fall back to their default when no item has the number:
    // UpdatesCheckFrequency has items 0 to 6, so 7 gives 3. Switches turn a nonzero value into 1.
    // Numbers are held at the nearest limit, so 9 threads become 8. Font sizes 1 and 5 pass
    // unchanged, but 6 is raised to 8. An unknown key returns its value untouched.
    const Case cases[] = {
        {"UpdatesCheckFrequency", 6, 6}, {"UpdatesCheckFrequency", 7, 3}, {"UpdatesCheckFrequency", -1, 3},
        {"DebugLog", 2, 2},              {"DebugLog", 3, 0},              {"DNGCompression", 1, 1},
        {"DNGCompression", 2, 0},        {"DNGDataMax", 0, 0},            {"DNGDataMax", 4, 1},
        {"SubtractBlack", 2, 1},         {"SubtractBlack", 0, 0},         {"EmbedStandardProfile", -1, 1},
        {"StandardFontSize", 5, 5},      {"StandardFontSize", 1, 1},      {"StandardFontSize", 6, 8},
        {"StandardFontSize", 18, 18},    {"StandardFontSize", 19, 18},    {"ThreadCount", 0, 1},
        {"ThreadCount", 8, 8},           {"ThreadCount", 9, 8},           {"NoSuchKey", 42, 42},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shownPreference(c.key, c.value, 8), c.shown) << c.key << " " << c.value;
    EXPECT_EQ(preferenceChoices("DNGCompression"), QStringList({"compressed (lossless)", "uncompressed"}));
    // A key that is set as a number has no list of choices, and asking for one gives an empty
    // list.
    EXPECT_EQ(preferenceChoices("ThreadCount"), QStringList());
}

TEST(PreferenceStore, SaveWritesOnlyTheEightKeysAndRoundTrips)
{
    TempSettingsStore temp;
    {
        OMBR_Settings store;
        store.setValue("LastUpdateCheck", 123456u);
        store.setValue("outputFolder", "/photos/out");
    }
    // Each value differs from its default, so a key that was not saved would come back as the
    // default and fail the round trip.
    PreferenceMap saved{
        {"UpdatesCheckFrequency", 6}, {"DNGCompression", 1}, {"SubtractBlack", 1}, {"EmbedStandardProfile", 0},
        {"DebugLog", 2},              {"ThreadCount", 3},    {"DNGDataMax", 3},    {"StandardFontSize", 14},
    };
    {
        // The block ends the writing object before a second one and the plain file are read.
        OMBR_Settings store;
        savePreferences(saved, store);
    }
    OMBR_Settings store;
    QStringList keys = store.allKeys();
    keys.sort();
    // Both key lists are sorted, since only their content matters: the eight saved keys plus the
    // two that were there before.
    QStringList expectedKeys = saved.keys();
    expectedKeys << "LastUpdateCheck" << "outputFolder";
    expectedKeys.sort();
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(store.value("LastUpdateCheck").toUInt(), 123456u);
    EXPECT_EQ(store.value("outputFolder").toString(), "/photos/out");
    EXPECT_EQ(loadedFromStore(), saved);

    // The values reach the platform's file as plain integers.
    QFile file(store.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("StandardFontSize=14")) << text.constData();
    EXPECT_TRUE(text.contains("UpdatesCheckFrequency=6")) << text.constData();
}

// The read of an unknown key must work on a constant map. QMap's non-const operator[] would insert
// the key, and the map would then have nine entries.
TEST(PreferenceStore, AbsentKeyReadsZeroWithoutBeingAdded)
{
    const PreferenceMap map = defaultPreferences();
    EXPECT_EQ(preferenceValue(map, "NoSuchKey"), 0);
    EXPECT_EQ(preferenceValue(map, "EmbedStandardProfile"), 1);
    EXPECT_EQ(map.size(), 8);
}
