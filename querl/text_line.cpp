#include "querl/text_line.h"

#include <cstdlib>
#include <cstring>

namespace {

// True when nothing but a line end, or the end of the file, follows: a piece
// without its newline then held the whole line, and the line end is consumed.
bool atLineEnd(FILE* in)
{
    int next = std::getc(in);
    if (next == EOF) return true;
    if (next == '\n') return true;
    if (next == '\r') {
        int after = std::getc(in);
        if (after == '\n' || after == EOF) return true;
        // Only one character of push-back is guaranteed; the return is
        // ordinary text here, so the line is too long and its rest dropped.
        std::ungetc(after, in);
        return false;
    }
    std::ungetc(next, in);
    return false;
}

}

bool readLinePiece(char* buffer, int size, FILE* in)
{
    std::size_t length = 0;
    return readLinePiece(buffer, size, in, length);
}

bool readLinePiece(char* buffer, int size, FILE* in, std::size_t& length)
{
    // Character by character, since fgets does not tell how much it stored.
    length = 0;
    if (size < 1) return false;
    while (length + 1 < static_cast<std::size_t>(size)) {
        int c = std::getc(in);
        if (c == EOF) break;
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    if (length == 0 || std::ferror(in)) return false;

    if (length >= 2 && buffer[length - 2] == '\r' && buffer[length - 1] == '\n') {
        buffer[length - 2] = '\n';
        buffer[--length] = '\0';
    } else if (buffer[length - 1] == '\r') {
        // The piece filled the buffer, or the file ends, right after the return.
        int next = std::getc(in);
        if (next == '\n') {
            buffer[length - 1] = '\n';
        } else {
            if (next != EOF) std::ungetc(next, in);
            else buffer[--length] = '\0';
        }
    }
    return true;
}

bool readLine(char* buffer, int size, FILE* in, LineKind& kind, LongLineRest rest)
{
    std::size_t length = 0;
    if (!readLinePiece(buffer, size, in, length)) return false;
    kind = std::memchr(buffer, '\0', length) == nullptr ? LineKind::TEXT : LineKind::NOT_TEXT;
    if (length > 0 && buffer[length - 1] != '\n' && !atLineEnd(in)) {
        kind = LineKind::TOO_LONG;
        int c = 0;
        while (rest == LongLineRest::DROPPED && (c = std::getc(in)) != EOF && c != '\n') {
        }
    }
    return true;
}

std::string lineFault(LineKind kind, int size)
{
    if (kind == LineKind::TOO_LONG) return "is longer than " + std::to_string(size - 1) + " characters";
    return "holds a NUL byte";
}

bool readWholeNumber(const char* token, double& value)
{
    char* end = nullptr;
    value = std::strtod(token, &end);
    return end != token && *end == '\0';
}
