/*
 * Times twenty rebuilds of the same ten records, then sorts the timings and prints the best,
 * median and worst. A value from each of two tables in every record goes into the printed
 * checksum, so the results are read.
 */
#include "camera/camera_profile.h"
#include "camera/camera_profile_builder.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

// Start-up cost of building the ten built-in profiles: maps, look table and the record fill.
int main()
{
    std::unique_ptr<CR2_camera_profile[]> records(new CR2_camera_profile[10]());
    const int rounds = 20;
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        buildCameraProfiles(&records[0], &records[3], &records[7]);
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    double checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum += records[i].hueSatDeltas1[301] + records[i].lookTable[4000];
    // With 20 sorted timings, ms[10] is the upper of the two middle values.
    std::printf("camera profile build: %.2f ms best, %.2f ms median, %.2f ms worst over %d rounds "
                "(%zu bytes per record, checksum %.6f)\n",
                ms.front(), ms[rounds / 2], ms.back(), rounds, sizeof(CR2_camera_profile), checksum);
    return 0;
}
