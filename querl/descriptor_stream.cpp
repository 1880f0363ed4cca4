#include "querl/descriptor_stream.h"

#include <cstdio>

// The base is built with no buffer because the member buffer does not exist yet. rdbuf attaches it
// once it does.
DescriptorStream::DescriptorStream(int fd) : std::ostream(nullptr), buffer(fd, std::ios::out, BUFSIZ)
{
    rdbuf(&buffer);
    // A descriptor the buffer cannot take marks the stream bad from the start.
    if (!buffer.is_open()) setstate(std::ios::badbit);
}

bool DescriptorStream::close()
{
    // Closing twice is harmless: the second call returns true.
    if (!buffer.is_open()) return true;
    bool closed = buffer.close() != nullptr;
    if (!closed) setstate(std::ios::failbit);
    // Any earlier write failure also makes close report false.
    return closed && !fail();
}
