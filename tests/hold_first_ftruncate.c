#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Preloaded into a run that a test holds at its first ftruncate: the run
   waits for one byte, or the writer's close, on the FIFO that
   QUERL_HOLD_FIFO names, and the test knows it waits once its own open of
   the FIFO for writing returns. */
int ftruncate(int fd, off_t length)
{
    static int held;
    const char* fifo = getenv("QUERL_HOLD_FIFO");
    struct stat st;
    if (!held && fifo != NULL && stat(fifo, &st) == 0 && S_ISFIFO(st.st_mode)) {
        held = 1;
        const int in = open(fifo, O_RDONLY | O_CLOEXEC);
        if (in >= 0) {
            char byte;
            while (read(in, &byte, 1) < 0 && errno == EINTR) continue;
            close(in);
        }
    }
    int (*real)(int, off_t) = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    return real == NULL ? (errno = ENOSYS, -1) : real(fd, length);
}
