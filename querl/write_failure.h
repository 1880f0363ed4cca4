#ifndef QUERL_WRITE_FAILURE_H
#define QUERL_WRITE_FAILURE_H

// Ends the run with exit status 1 once a write, flush or close of an output
// has failed: going on would report a run as complete whose files are not.
// What reached the file before stays. The name is null for standard output.
[[noreturn]] void writeFailed(const char* what, const char* fileName, int error);

#endif
