#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>

// One analysed raw file: the content of one row of the file list.
struct CR2_data_item
{
    CR2_data_item();
    CR2_data_item(const CR2_data_item &other);
    CR2_data_item &operator=(const CR2_data_item &other);
    ~CR2_data_item();

    qint32 groupId = -1;
    qint32 detectionState = 0;
    QString filePath;
    QString fileName;
    QString dirPath;
    QString suffix;
    QString make;
    QString model;
    QString serial;
    qint32 rawWidth = 0;
    qint32 rawHeight = 0;
    QDateTime shotDate;
};

// Detection states of a CR2_data_item.
enum CR2_detection_state : qint32 {
    CR2_Analyzing = 0,
    CR2_OK = 1,
    CR2_UnsupportedCamera = 2,
    CR2_NotDualPixelRaw = 3,
    CR2_DualPixelRaw = 4,
    CR2_Error = 5,
};

// Job option bits of CR2_job_item::options.
enum CR2_job_option : quint32 {
    CR2_OptCompress = 0x1,
    CR2_OptSubtractBlack = 0x2,
    CR2_OptStandardProfile = 0x4,
    CR2_OptSkipExisting = 0x8,
    CR2_OptOverwrite = 0x10,
    CR2_OptNumbered = 0x20,
    CR2_OptSecondFrameOnly = 0x40,
    CR2_OptBothFrames = 0x80,
    CR2_OptOnlyOverexposed = 0x100,
    CR2_OptNormalWhite = 0x200,
    CR2_OptSpecularWhite = 0x400,
    CR2_OptWhiteFromData = 0x800,
    CR2_OptWhite16383 = 0x1000,
    CR2_OptHalveExposure = 0x2000,
};

// One conversion job.
struct CR2_job_item
{
    CR2_job_item();
    CR2_job_item(const CR2_job_item &other);
    CR2_job_item &operator=(const CR2_job_item &other);
    ~CR2_job_item();

    qint32 groupId = -1;
    quint32 options = CR2_OptCompress | CR2_OptStandardProfile;
    QString sourcePath;
    QString outputFolder;
    QString firstOutputName;
    QString secondOutputName;
    QString mirrorRoot;
    QString mirrorSubPath;
};

// The jobs of one submission, in the order the controller starts them.
typedef QList<CR2_job_item> CR2_job_list;

// Statistics category of a progress code.
enum CR2_Processing_Stats : qint32 {
    CR2_StatProcessed = 0,
    CR2_StatWritten = 1,
    CR2_StatSkipped = 2,
    CR2_StatErrors = 3,
};

bool operator==(const CR2_data_item &a, const CR2_data_item &b);
bool operator==(const CR2_job_item &a, const CR2_job_item &b);

Q_DECLARE_METATYPE(CR2_data_item)
Q_DECLARE_METATYPE(CR2_job_item)
Q_DECLARE_METATYPE(CR2_job_list)

// The ids cached by the registration that runs before main.
int registeredJobItemTypeId();
int registeredDataItemTypeId();
