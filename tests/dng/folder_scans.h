/*
 * A hook set in the stream's test seams at construction tallies folderScan steps in a map that a
 * mutex guards; the destructor takes the hook out. Two objects alive at once would share the one
 * hook slot, and the later one would get the calls.
 */
#pragma once

// Counts the output stream's clean-up scans, by folder, from any thread, while it lives.

#include "dng_file_stream_seams.h"

#include <QDir>
#include <QString>
#include <map>
#include <mutex>
#include <string>

class FolderScans
{
public:
    FolderScans()
    {
        dng_file_stream_test_seams().tempHook = [this](dng_temp_step step, const std::string &folder) {
            if (step != dng_temp_step::folderScan)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            // Canonical paths count a link and its target as one folder.
            ++scans[QDir(QString::fromStdString(folder)).canonicalPath()];
        };
    }
    ~FolderScans() { dng_file_stream_test_seams().tempHook = nullptr; }
    FolderScans(const FolderScans &) = delete;
    FolderScans &operator=(const FolderScans &) = delete;

    int of(const QString &folder)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return scans[QDir(folder).canonicalPath()];
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        scans.clear();
    }

private:
    std::mutex mutex;
    std::map<QString, int> scans;
};
