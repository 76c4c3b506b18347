#pragma once

// What the program sets for its whole process at its entry, before anything is written: SIGXFSZ
// is ignored, so that a write past a file-size limit (ulimit -f, a batch system's limits) fails
// with EFBIG ("File too large") and is reported as any failed write is, instead of ending the
// program. The test programs' mains call it too.
void setUpProcess();
