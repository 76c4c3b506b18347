#pragma once

#include <sys/resource.h>

// What the program sets for its whole process at its entry, before anything is written: SIGXFSZ
// is ignored, so that a write past a file-size limit (ulimit -f, a batch system's limits) fails
// with EFBIG ("File too large") and is reported as any failed write is, instead of ending the
// program; and the soft limit of open files is raised to the hard one (raiseOpenFileLimit). The
// test programs' mains call it too.
void setUpProcess();

// Raises the soft limit of open files to the hard limit, as far as the system lets it: a run on
// every core holds many files open at once. Returns the soft limit in force afterwards.
rlim_t raiseOpenFileLimit();
