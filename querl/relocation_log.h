#ifndef QUERL_RELOCATION_LOG_H
#define QUERL_RELOCATION_LOG_H

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "querl/compared_file.h"

// The relocation log is opened by its name for appending, by start-up and
// again by every relocation, so that a log moved away or removed during the
// run is made anew and two runs in one folder append to one log.

// What a file that opens is, when it cannot be the log: anything but a
// regular file or a character device would hold the run or lose its lines
// ("a FIFO"). Null when it can be.
const char* unfitForTheRelocationLog(const struct stat& st);

// "<program>: relocation log 'loc.debug' is <kind>, not a regular file or a
// character device"
std::string unfitRelocationLogLine(const std::string& program, const char* kind);

// What an open of the log that failed with openError found at its name,
// when that is unfit: a FIFO or a socket without a reader fails with ENXIO.
// Null otherwise.
const char* unfitForTheRelocationLog(int openError);

// From the comparison at start-up to the end of the run: the files the log
// may never be, the run's inputs and its other outputs.
void keepRelocationLogApartFrom(std::vector<ComparedFile> files);

// Opens the log for a relocation, made when missing, without waiting for a
// reader. A log that cannot be opened, is unfit, or is one of the files it
// is kept apart from ends the run with a WriteFailure naming it, and
// nothing is written to it.
std::FILE* openRelocationLog();

#endif
