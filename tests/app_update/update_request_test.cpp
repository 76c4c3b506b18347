/*
 * Checks the addresses the program builds for update checks and web pages, where their base
 * addresses come from, and when a background check is due. A base address is looked up in the
 * environment and the settings store, then completed with a path and query; an unusable one yields
 * an empty URL. The schedule functions take the time as an argument, so their limits are tested to
 * the second without waiting.
 */
#include "app/preferences/settings.h"
#include "app/update/server_settings.h"
#include "app/update/update_schedule.h"
#include "common/temp_settings.h"
#include "platform/desktop/os_description.h"

#include <gtest/gtest.h>

TEST(UpdateRequest, QueryAndPath)
{
    const QUrl url = updateCheckUrl("http://127.0.0.1:8080", "5.10.0.x64");
    // The architecture is taken from buildArchitectureName(), so the expectation holds for
    // whichever one the tests are built for.
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              "http://127.0.0.1:8080/ombrelixupdates.php?version=69632&platform=linux&arch="
                  + buildArchitectureName() + "&ver=5.10.0.x64&mode=manual");
    // An empty URL is also what makes the update dialog report that no server is configured.
    EXPECT_TRUE(updateCheckUrl("", "5.10.0.x64").isEmpty());
}

TEST(UpdateRequest, BaseAddresses)
{
    struct Case
    {
        const char *address;
        const char *check;  // the update query's address without its query, "" when refused
    };
    // A missing scheme becomes http, trailing slashes are dropped before the file name is added
    // ("/api//" gives "/api/ombrelixupdates.php"), and a given query or fragment is discarded.
    // Other schemes and an address without a host are refused.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"updates.example.org", "http://updates.example.org/ombrelixupdates.php"},
        {"https://updates.example.org:8443/", "https://updates.example.org:8443/ombrelixupdates.php"},
        {"http://example.org/api//", "http://example.org/api/ombrelixupdates.php"},
        {"http://example.org/?a=b#c", "http://example.org/ombrelixupdates.php"},
        {"ftp://example.org", ""},
        {"file:///tmp/x", ""},
        {"http://", ""},
    };
    for (const Case &c : cases) {
        // The trimming happens here, so the row of blanks reaches updateCheckUrl() as an empty
        // string.
        const QUrl url = updateCheckUrl(QString::fromUtf8(c.address).trimmed(), "1.x64");
        EXPECT_EQ(url.toString(QUrl::RemoveQuery), c.check) << c.address;
    }
}

TEST(UpdateRequest, WebPages)
{
    // Without a scheme a web page gets https, unlike the update server's http; an explicit http is
    // kept, as the next check shows.
    EXPECT_EQ(productPageUrl("www.example.org").toString(QUrl::FullyEncoded),
              "https://www.example.org/Ombrelix?utm_source=program&utm_medium=splash&utm_campaign=Ombrelix");
    EXPECT_EQ(supportFormUrl("http://localhost:8000/").toString(QUrl::FullyEncoded),
              "http://localhost:8000/contact/Ombrelix?utm_source=program&utm_medium=support&utm_campaign=Ombrelix");
    EXPECT_TRUE(productPageUrl("").isEmpty());
    EXPECT_TRUE(supportFormUrl("mailto:x@example.org").isEmpty());
}

TEST(UpdateRequest, ArchitectureNames)
{
    // Goes through the numeric code and back to a name, so both mappings are covered; an unlisted
    // architecture ends as "unk".
    const auto arch = [](const char *qtName) { return architectureName(architectureCode(QLatin1String(qtName))); };
    EXPECT_EQ(arch("x86_64"), "x64");
    EXPECT_EQ(arch("i386"), "x86");
    EXPECT_EQ(arch("arm"), "ARM");
    EXPECT_EQ(arch("ia64"), "IA64");
    EXPECT_EQ(arch("riscv64"), "unk");
}

TEST(UpdateRequest, AddressesFromTheStoreAndTheEnvironment)
{
    TempSettingsStore temp;
    // Cleared first, because a variable set in the surrounding environment would win over the
    // store and spoil the checks below.
    qunsetenv("OMBRELIX_UPDATE_SERVER");
    qunsetenv("OMBRELIX_WEBSITE");
    EXPECT_EQ(updateServerAddress(), "");
    EXPECT_EQ(webSiteAddress(), "");
    {
        OMBR_Settings store;
        store.setValue("UpdateServer", "http://store.example.org");
        store.setValue("WebSite", "www.example.org");
    }
    EXPECT_EQ(updateServerAddress(), "http://store.example.org");
    EXPECT_EQ(webSiteAddress(), "www.example.org");
    // The store still holds its values, so these checks prove that the environment takes
    // precedence.
    qputenv("OMBRELIX_UPDATE_SERVER", "http://127.0.0.1:9");
    qputenv("OMBRELIX_WEBSITE", "https://env.example.org");
    EXPECT_EQ(updateServerAddress(), "http://127.0.0.1:9");
    EXPECT_EQ(webSiteAddress(), "https://env.example.org");
    // Variables belong to the whole process; left set, they would reach tests that run later.
    qunsetenv("OMBRELIX_UPDATE_SERVER");
    qunsetenv("OMBRELIX_WEBSITE");
}

TEST(UpdateSchedule, IntervalPerFrequency)
{
    const quint32 day = 86400;
    const quint32 now = 1800000000u;
    struct Case
    {
        int frequency;
        int days;
    };
    // Frequencies of 0 or less give 0 days and those above 5 give -1; neither is ever due.
    const Case cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 3}, {3, 7}, {4, 15}, {5, 30}, {6, -1}, {9, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(updateIntervalDays(c.frequency), c.days) << c.frequency;
        // A last check of 0 means none was made, so a check is due at once for any frequency with
        // a positive interval.
        EXPECT_TRUE(backgroundCheckDue(c.frequency, 0, now) == (c.days > 0)) << c.frequency;
        if (c.days > 0) {
            const quint32 interval = quint32(c.days) * day;
            // The interval must be exceeded, not just reached: for frequency 1, a check 86400
            // seconds ago is not due, one 86401 seconds ago is.
            EXPECT_FALSE(backgroundCheckDue(c.frequency, now - interval, now)) << c.frequency;
            EXPECT_TRUE(backgroundCheckDue(c.frequency, now - interval - 1, now)) << c.frequency;
        }
    }
    // A last check in the future (the clock set back) waits for that time plus the interval.
    EXPECT_FALSE(backgroundCheckDue(1, now + 10, now + day + 10));
    EXPECT_TRUE(backgroundCheckDue(1, now + 10, now + day + 11));
}

TEST(UpdateSchedule, LastCheckInTheStore)
{
    TempSettingsStore temp;
    EXPECT_EQ(storedLastUpdateCheck(), 0u);
    // Larger than a signed 32-bit integer can hold (2147483647), so the round trip shows that the
    // value is stored and read as unsigned.
    recordLastUpdateCheck(4000000000u);
    EXPECT_EQ(storedLastUpdateCheck(), 4000000000u);
    {
        OMBR_Settings store;
        store.setValue("LastUpdateCheck", "garbage");
    }
    // Text that is no number reads as 0, the same as no earlier check.
    EXPECT_EQ(storedLastUpdateCheck(), 0u);
    const quint32 before = currentUtcSeconds();
    EXPECT_GT(before, 1700000000u);
}
