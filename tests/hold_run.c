#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Preloaded into a run that a test holds at one point: the run waits for
   one byte, or the writer's close, on the FIFO that QUERL_HOLD_FIFO names,
   and the test knows it waits once its own open of the FIFO for writing
   returns. QUERL_HOLD_AT says where, once per run:
     (unset)        at the first ftruncate, once the run's files are open;
     fstat          just after the first fstat, the parameter file's at open;
     create:NAME    just before the first open that would make NAME. */

static void holdOnce(void)
{
    static int held;
    const char* fifo = getenv("QUERL_HOLD_FIFO");
    struct stat st;
    if (held || fifo == NULL || stat(fifo, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    held = 1;
    const int in = ((int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open"))(fifo, O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        char byte;
        while (read(in, &byte, 1) < 0 && errno == EINTR) continue;
        close(in);
    }
}

static int holdsAt(const char* point)
{
    const char* at = getenv("QUERL_HOLD_AT");
    return at == NULL ? strcmp(point, "ftruncate") == 0 : strcmp(at, point) == 0;
}

int ftruncate(int fd, off_t length)
{
    if (holdsAt("ftruncate")) holdOnce();
    int (*real)(int, off_t) = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    return real == NULL ? (errno = ENOSYS, -1) : real(fd, length);
}

static int heldFstat(const char* name, int fd, struct stat* st)
{
    int (*real)(int, struct stat*) = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, name);
    const int result = real == NULL ? (errno = ENOSYS, -1) : real(fd, st);
    const int error = errno;
    if (holdsAt("fstat")) holdOnce();
    errno = error;
    return result;
}

int fstat(int fd, struct stat* st) { return heldFstat("fstat", fd, st); }
int fstat64(int fd, struct stat64* st) { return heldFstat("fstat64", fd, (struct stat*)st); }

/* open64 is the same call on this platform. */
int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    const char* at = getenv("QUERL_HOLD_AT");
    if ((flags & O_CREAT) && at != NULL && strncmp(at, "create:", 7) == 0 && strcmp(path, at + 7) == 0) holdOnce();
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    return real == NULL ? (errno = ENOSYS, -1) : real(path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));
