#include "querl/text_line.h"

#include <cstdlib>
#include <cstring>

bool readLinePiece(char* buffer, int size, FILE* in)
{
    if (std::fgets(buffer, size, in) == nullptr) return false;
    std::size_t length = std::strlen(buffer);
    if (length >= 2 && buffer[length - 2] == '\r' && buffer[length - 1] == '\n') {
        buffer[length - 2] = '\n';
        buffer[length - 1] = '\0';
    } else if (length >= 1 && buffer[length - 1] == '\r') {
        // The piece filled the buffer, or the file ends, right after the return.
        int next = std::getc(in);
        if (next == '\n') {
            buffer[length - 1] = '\n';
        } else {
            if (next != EOF) std::ungetc(next, in);
            else buffer[length - 1] = '\0';
        }
    }
    return true;
}

bool atLineEnd(FILE* in)
{
    int next = std::getc(in);
    if (next == EOF) return true;
    if (next == '\n') return true;
    if (next == '\r') {
        int after = std::getc(in);
        if (after == '\n' || after == EOF) return true;
        // Only one character of push-back is guaranteed; the return is
        // ordinary text here, so the caller refuses the line anyway.
        std::ungetc(after, in);
        return false;
    }
    std::ungetc(next, in);
    return false;
}

bool readWholeNumber(const char* token, double& value)
{
    char* end = nullptr;
    value = std::strtod(token, &end);
    return end != token && *end == '\0';
}
