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
};
