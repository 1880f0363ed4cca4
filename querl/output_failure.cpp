/*
 * Builds the one-line messages for failed opens and writes of outputs and throws them as
 * WriteFailure.
 */
#include "querl/output_failure.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <utility>

namespace {

// A failed state without a system error must not read as "Success".
const char* reason(int error)
{
    return std::strerror(error == 0 ? EIO : error);
}

}

WriteFailure::WriteFailure(const std::string& what, const std::string& fileName, int error, const char* verb)
    : line(std::string("querl: cannot ") + verb + " " + what)
{
    if (!fileName.empty()) line += " '" + fileName + "'";
    line += ": ";
    line += reason(error);
}

WriteFailure::WriteFailure(std::string _line) : line(std::move(_line)) {}

// A null name becomes empty, which the constructor leaves out. For example, writeFailed("catalog",
// nullptr, ENOSPC) throws "querl: cannot write catalog: " followed by the system's text for
// ENOSPC.
void writeFailed(const char* what, const char* fileName, int error)
{
    throw WriteFailure(what, fileName == nullptr ? "" : fileName, error);
}

void openFailed(const char* what, const char* fileName, int error)
{
    throw WriteFailure(what, fileName == nullptr ? "" : fileName, error, "open");
}

void reportCannotOpen(std::ostream& out, const char* where, const char* what, const std::string& name, int error)
{
    out << where << ": cannot open " << what << " '" << name << "': " << reason(error) << std::endl;
}
