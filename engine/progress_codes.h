#pragma once

// Item progress codes that a worker sends for each step, skip and failure of a job.
enum CR2_progress_code : int {
    ProgressStarted = 1,
    ProgressOutputName = 2,
    ProgressDecoding1 = 3,
    ProgressDecoded1 = 4,
    ProgressDecoding2 = 5,
    ProgressDecoded2 = 6,
    ProgressWriting1 = 7,
    ProgressWriting2 = 8,
    ProgressDone1 = 9,
    ProgressDone2 = 10,
    ProgressJobEnd = 11,
    ProgressOverwriting = 12,
    ProgressBadOutputFolder = 13,
    ProgressFirstNotOverexposed = 14,
    ProgressNotOverexposed = 15,
    ProgressAlreadyExists = 16,
    ProgressNameFailed = 17,
    ProgressCannotCreate = 18,
    ProgressCannotWrite = 19,
    ProgressCannotOpen = 20,
    ProgressCannotDecode = 21,
    ProgressNoMemory = 22,
    ProgressNoOutputName = 23,
    ProgressCodeEnd // one past the last code; keep it last
};

// What the reports of a code carry as their text argument: a set of these.
enum CR2_progress_argument : int {
    ProgressArgNone = 0,
    ProgressArgSourceName = 1, // the source file's name
    ProgressArgOutputName = 2, // an output file's name
    ProgressArgFolderPath = 4, // an output folder's path
};

// The text argument of each code; one entry per code, in code order.
struct CR2_progress_code_argument
{
    CR2_progress_code code;
    int argument;
};
constexpr CR2_progress_code_argument progressArguments[] = {
    {ProgressStarted, ProgressArgNone},
    {ProgressOutputName, ProgressArgOutputName},
    {ProgressDecoding1, ProgressArgSourceName},
    {ProgressDecoded1, ProgressArgSourceName},
    {ProgressDecoding2, ProgressArgSourceName},
    {ProgressDecoded2, ProgressArgSourceName},
    {ProgressWriting1, ProgressArgOutputName},
    {ProgressWriting2, ProgressArgOutputName},
    {ProgressDone1, ProgressArgOutputName},
    {ProgressDone2, ProgressArgOutputName},
    {ProgressJobEnd, ProgressArgOutputName},
    {ProgressOverwriting, ProgressArgOutputName},
    {ProgressBadOutputFolder, ProgressArgFolderPath},
    {ProgressFirstNotOverexposed, ProgressArgSourceName},
    {ProgressNotOverexposed, ProgressArgSourceName},
    {ProgressAlreadyExists, ProgressArgOutputName},
    {ProgressNameFailed, ProgressArgOutputName}, // or none
    {ProgressCannotCreate, ProgressArgFolderPath},
    {ProgressCannotWrite, ProgressArgOutputName},
    {ProgressCannotOpen, ProgressArgSourceName},
    {ProgressCannotDecode, ProgressArgSourceName | ProgressArgOutputName}, // the output name when the source EXIF is refused
    {ProgressNoMemory, ProgressArgOutputName},
    {ProgressNoOutputName, ProgressArgNone},
};

constexpr bool progressArgumentsCoverEveryCode()
{
    constexpr int count = sizeof progressArguments / sizeof progressArguments[0];
    if (count != ProgressCodeEnd - ProgressStarted)
        return false;
    for (int i = 0; i < count; ++i)
        if (progressArguments[i].code != ProgressStarted + i)
            return false;
    return true;
}
static_assert(progressArgumentsCoverEveryCode(), "every progress code has its text argument, in code order");

// The text argument of a code; ProgressArgNone for a number that is no code.
constexpr int progressArgument(int code)
{
    return code >= ProgressStarted && code < ProgressCodeEnd ? progressArguments[code - ProgressStarted].argument
                                                             : int(ProgressArgNone);
}
