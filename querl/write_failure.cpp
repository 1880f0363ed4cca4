#include "querl/write_failure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

void writeFailed(const char* what, const char* fileName, int error)
{
    // A failed state without a system error must not read as "Success".
    if (error == 0) error = EIO;
    std::cerr << "querl: cannot write " << what;
    if (fileName != nullptr) std::cerr << " '" << fileName << "'";
    std::cerr << ": " << std::strerror(error) << std::endl;
    std::exit(1);
}
