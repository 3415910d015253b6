// Whole reads and writes: the loops that turn the system's partial transfers and interrupted
// calls into all-or-nothing operations, and the words for a failure's reason.
#include "sys/sys.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Reasons travel through errno: the transfer loops below answer only true or false and leave the
// code there for this to put into words. The layer's own two codes are matched first because
// strerror knows only the system's numbers.
std::string sys_error_text(int err)
{
    switch (err) {
    case SYS_ENOTREG: return "not a regular file";
    case SYS_ESHORT: return "the file ends too soon";
    default: return std::strerror(err);
    }
}

// pread takes its offset as an argument, so the descriptor's own position neither matters nor
// moves. Asked for 100 bytes and given 60, the loop asks again for 40 at off + 60. On failure buf
// may already hold the first part.
bool sys_read_at(int fd, void* buf, size_t n, uint64_t off)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, off_t(off));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0) {
            errno = SYS_ESHORT;
            return false;
        }
        p += r;
        n -= size_t(r);
        off += uint64_t(r);
    }
    return true;
}

bool sys_write_at(int fd, const void* buf, size_t n, uint64_t off)
{
    auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = pwrite(fd, p, n, off_t(off));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0) {
            // A write that takes nothing and reports no error: the device is full.
            errno = ENOSPC;
            return false;
        }
        p += r;
        n -= size_t(r);
        off += uint64_t(r);
    }
    return true;
}

// Monotonic, so setting the wall clock cannot stretch or cut a wait; 2 s and 345678901 ns give
// 2345.
static int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool sys_write_all(int fd, const void* buf, size_t n, int wait_ms)
{
    auto* p = static_cast<const uint8_t*>(buf);
    // One deadline covers the whole call and progress does not extend it; a negative wait counts
    // as none.
    const int64_t deadline = now_ms() + (wait_ms < 0 ? 0 : wait_ms);
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking line that is full: wait for room, but never past the bound.
            const int64_t left = deadline - now_ms();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            pollfd pfd{fd, POLLOUT, 0};
            // A timeout or a signal is not judged here: the loop tries write once more, and if the
            // line is still full the check of the time left ends the call.
            if (poll(&pfd, 1, int(left)) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (r == 0)
            errno = ENOSPC;
        return false;
    }
    return true;
}

long sys_read_some(int fd, void* buf, size_t n)
{
    for (;;) {
        const ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        return long(r);
    }
}

int64_t sys_file_size(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

bool sys_sync_data(int fd)
{
    return fdatasync(fd) == 0;
}

bool sys_sync_all(int fd)
{
    return fsync(fd) == 0;
}

bool sys_start_writeback(int fd)
{
    // Offset 0 with length 0 means from the start through to the end of the file.
    return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
}

bool sys_close(int fd)
{
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    return close(fd) == 0 || errno == EINTR;
}

bool sys_reserve(int fd, uint64_t from, uint64_t end)
{
    // Also keeps the unsigned end - from below from wrapping round to a huge length.
    if (end <= from)
        return true;
    int rc;
    do
        rc = posix_fallocate(fd, off_t(from), off_t(end - from));
    while (rc == EINTR);
    if (rc == EOPNOTSUPP || rc == ENOSYS || rc == EINVAL)
        return sys_truncate(fd, end);
    // posix_fallocate returns its error and leaves errno alone, so the reason is copied to where
    // callers look.
    errno = rc;
    return rc == 0;
}

bool sys_truncate(int fd, uint64_t size)
{
    for (;;) {
        if (ftruncate(fd, off_t(size)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}
