#ifndef QUERL_DESCRIPTOR_STREAM_H
#define QUERL_DESCRIPTOR_STREAM_H

#include <ext/stdio_filebuf.h>
#include <ostream>

// An output stream on a descriptor the run already holds, so that writing
// a claimed file takes no second open of it. It formats and buffers as a
// std::ofstream does, owns the descriptor and closes it when it goes, having
// flushed what it holds. One that cannot be made (is_open() false) leaves
// the descriptor to the caller.
class DescriptorStream : public std::ostream {
public:
    explicit DescriptorStream(int fd);
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    bool is_open() const { return buffer.is_open(); }
    // -1 once closed.
    int descriptor() { return buffer.is_open() ? buffer.fd() : -1; }
    // Flushes and closes; false, with errno set, when either fails.
    bool close();

private:
    __gnu_cxx::stdio_filebuf<char> buffer;
};

#endif
