#ifndef QUERL_TEXT_LINE_H
#define QUERL_TEXT_LINE_H

#include <cstddef>
#include <cstdio>
#include <string>

// Reads the next piece of a line as fgets does, but a carriage return just
// before the line end (or the end of the file) is taken as part of the line
// end, so a CRLF file gives the very pieces its LF twin gives. False at the
// end of the file or on a read error, as fgets.
bool readLinePiece(char* buffer, int size, FILE* in);

// As above; length receives the number of characters stored, which is more
// than strlen gives when the piece holds a NUL byte.
bool readLinePiece(char* buffer, int size, FILE* in, std::size_t& length);

enum class LineKind {
    TEXT,
    // More than size - 1 characters before the line end; the buffer holds
    // the start, and the rest of the line is as LongLineRest says.
    TOO_LONG,
    // Holds a NUL byte, which would cut the line short where it stands.
    NOT_TEXT,
};

// What becomes of the rest of a line too long for the buffer.
enum class LongLineRest {
    // Read and dropped, so that the next line read is the next line. On a
    // stream whose line never ends (/dev/zero) that never returns.
    DROPPED,
    // Left unread, for a reader that stops at such a line in any case.
    LEFT,
};

// Reads the next whole line with readLinePiece, so that a line too long for
// the buffer is never taken as two. False at the end of the file or on a
// read error.
bool readLine(char* buffer, int size, FILE* in, LineKind& kind, LongLineRest rest = LongLineRest::DROPPED);

// Why a line that readLine did not find TEXT is refused or skipped, as the
// rest of a message naming it: "is longer than N characters" or "holds a NUL
// byte".
std::string lineFault(LineKind kind, int size);

// True when the whole token is a number, which goes to value: text read as 0
// or as its leading digits would give a value nobody wrote.
bool readWholeNumber(const char* token, double& value);

#endif
