#ifndef QUERL_TEXT_LINE_H
#define QUERL_TEXT_LINE_H

#include <cstdio>

// Reads the next piece of a line as fgets does, but a carriage return just
// before the line end (or the end of the file) is taken as part of the line
// end, so a CRLF file gives the very pieces its LF twin gives. False at the
// end of the file or on a read error, as fgets.
bool readLinePiece(char* buffer, int size, FILE* in);

// True when nothing but a line end, or the end of the file, follows: a piece
// without its newline then held the whole line, and the line end is consumed.
bool atLineEnd(FILE* in);

// True when the whole token is a number, which goes to value: text read as 0
// or as its leading digits would give a value nobody wrote.
bool readWholeNumber(const char* token, double& value);

#endif
