/*
 * Checks that a camera key leads to the right built-in profile record. Lookups are compared by
 * address, so an equal copy of a record would not pass. The records are tried from a table of
 * keys, from keys built out of their own make and model, and from several threads at once.
 */
#include "all_profiles.h"
#include "camera/camera_key.h"
#include "camera/camera_profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

struct LookupCase
{
    const char *key;
    const CR2_camera_profile *expected;
};

TEST(FindCameraProfile, MatchesTheModelAtTheEndOfTheKeyWithoutRegardToCase)
{
    // No model name here is the end of another, because each one begins with EOS and contains it
    // once. At most one record can therefore match a key, whatever the search order. Unlike the
    // exposure offsets, this lookup ignores case in the model as well.
    const LookupCase cases[] = {
        {"Canon EOS R5 Mark II", &cameraProfilesA[0]},
        {"Canon EOS R5", &cameraProfilesA[1]},
        {"canon eos r5", &cameraProfilesA[1]},
        {"CANON EOS R5", &cameraProfilesA[1]},
        {"Canon EOS R5 C", &cameraProfilesA[2]},
        {"Canon EOS R6 Mark II", &cameraProfilesB[0]},
        {"Canon EOS R6 Mark III", &cameraProfilesB[1]},
        {"Canon EOS 5D Mark IV", &cameraProfilesB[2]},
        {"Canon EOS R7", &cameraProfilesB[3]},
        {"EOS R7", &cameraProfilesB[3]},
        {"Canon EOS R8", &cameraProfilesC[0]},
        {"canon eos r8", &cameraProfilesC[0]},
        {"CANON EOS R8", &cameraProfilesC[0]},
        {"Canon EOS R10", &cameraProfilesC[1]},
        {"Canon EOS R", &cameraProfilesC[2]},
        {"canon eos r", &cameraProfilesC[2]},
        // The make is not compared, only the end of the key.
        {"Nikon EOS R5", &cameraProfilesA[1]},
        {"Canon EOS M50", nullptr},
        {"Canon EOS R6", nullptr},
        {"Canon EOS R5 ", nullptr},
        {"Canon EOS RP", nullptr},
        {"Canon EOS R50", nullptr},
        {"Canon EOS R100", nullptr},
        {"", nullptr},
    };
    for (const LookupCase &c : cases)
        EXPECT_EQ(findCameraProfile(QString::fromUtf8(c.key)), c.expected) << c.key;
}

TEST(FindCameraProfile, EachModelFindsItsOwnRecordFromItsCameraKey)
{
    for (const CR2_camera_profile *p : allProfiles()) {
        EXPECT_EQ(findCameraProfile(cameraKey(p->make, p->model)), p) << p->model.toStdString();
        EXPECT_EQ(findCameraProfile(cameraKey(p->make, p->model).toUpper()), p);
    }
}

TEST(CameraProfileArrays, HoldTheModelsInTableOrder)
{
    // The list from allProfiles() names its array elements one by one, so a changed count means
    // that list must change too.
    EXPECT_EQ(cameraProfileCountA, 3);
    EXPECT_EQ(cameraProfileCountB, 4);
    EXPECT_EQ(cameraProfileCountC, 3);
    const char *models[] = {"EOS R5 Mark II", "EOS R5", "EOS R5 C", "EOS R6 Mark II", "EOS R6 Mark III",
                            "EOS 5D Mark IV", "EOS R7", "EOS R8", "EOS R10", "EOS R"};
    const auto all = allProfiles();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(all[i]->make, QStringLiteral("Canon"));
        EXPECT_EQ(all[i]->model, QString::fromLatin1(models[i]));
    }
}

// Workers look profiles up and read their tables at the same time, with no lock.
TEST(FindCameraProfile, ConcurrentReadersSeeTheSameRecords)
{
    // One entry of each look table, read on this thread before any worker starts.
    const auto profiles = allProfiles();
    // Index 3 * 4607 = 13821 starts the last of the 4608 triples in a table of 13824 numbers.
    std::vector<double> lookEntries;
    for (const CR2_camera_profile *p : profiles)
        lookEntries.push_back(p->lookTable[3 * 4607]);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&mismatches, &profiles, &lookEntries] {
            // Eight workers with 200 rounds over ten records make 16000 lookups.
            for (int round = 0; round < 200; ++round)
                for (size_t i = 0; i < profiles.size(); ++i) {
                    const CR2_camera_profile *found =
                        findCameraProfile(cameraKey(QStringLiteral("Canon"), profiles[i]->model));
                    // A failed lookup differs from the expected pointer, so the test stops there
                    // and a null result is not dereferenced.
                    if (found != profiles[i] || found->lookTable[3 * 4607] != lookEntries[i])
                        ++mismatches;
                }
        });
    // Every worker must be joined before the count is read and before the locals they hold by
    // reference go away; destroying a thread that is still joinable ends the program.
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
