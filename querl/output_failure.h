#ifndef QUERL_OUTPUT_FAILURE_H
#define QUERL_OUTPUT_FAILURE_H

#include <exception>
#include <ostream>
#include <string>

// A write, flush, truncation or close of an output of the run that failed,
// or an open of one during the run. It is thrown to main, which writes
// what() and ends the run with exit status 1: going on would report a run
// as complete whose files are not. What reached the file before stays.
class WriteFailure : public std::exception {
public:
    // The name is empty for standard output.
    WriteFailure(const std::string& what, const std::string& fileName, int error, const char* verb = "write");
    // A failure that no system error explains, by its whole line.
    explicit WriteFailure(std::string line);
    // "querl: cannot <verb> <what> '<name>': <reason>"
    const char* what() const noexcept override { return line.c_str(); }

private:
    std::string line;
};

[[noreturn]] void writeFailed(const char* what, const char* fileName, int error);
[[noreturn]] void openFailed(const char* what, const char* fileName, int error);

// The line for an output that cannot be opened, with the system's reason:
// "<where>: cannot open <what> '<name>': <reason>".
void reportCannotOpen(std::ostream& out, const char* where, const char* what, const std::string& name, int error);

#endif
