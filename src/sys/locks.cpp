// Byte-range locks shared by several processes: open-file-description locks, taken at once or
// within a bounded wait, and a look at who stands in the way.
//
// Classic POSIX locks belong to the process and vanish when any descriptor of the file closes;
// OFD locks belong to the open file (l_pid must be 0 when taking them) and end only with it.
#include "sys/sys.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <time.h>

static struct flock range_of(short type, uint64_t start, uint64_t len)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    fl.l_len = off_t(len);
    return fl;
}

static short type_of(sys_lock_kind kind)
{
    return kind == SYS_LOCK_READ ? F_RDLCK : kind == SYS_LOCK_WRITE ? F_WRLCK : F_UNLCK;
}

static int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int sys_lock_test(int fd, sys_lock_kind kind, uint64_t start, uint64_t len, sys_lock_holder* holder)
{
    struct flock fl = range_of(type_of(kind), start, len);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return -1;
    if (fl.l_type == F_UNLCK)
        return 0;
    if (holder) {
        holder->known = true;
        holder->write = fl.l_type == F_WRLCK;
        holder->pid = fl.l_pid > 0 ? int64_t(fl.l_pid) : -1;
        holder->start = uint64_t(fl.l_start);
        holder->len = uint64_t(fl.l_len);
    }
    return 1;
}

bool sys_lock_range(int fd, sys_lock_kind kind, uint64_t start, uint64_t len, int wait_ms,
                    sys_lock_holder* holder)
{
    struct flock fl = range_of(type_of(kind), start, len);
    const int64_t deadline = now_ms() + (wait_ms < 0 ? 0 : wait_ms);
    // Between tries the wait sleeps, first briefly (most locks are held for microseconds), then
    // longer, never more than 50 ms past the holder's release.
    int pause_ms = 1;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            return false;
        const int64_t left = deadline - now_ms();
        if (kind == SYS_UNLOCK || left <= 0) {
            if (holder) {
                *holder = sys_lock_holder{};
                sys_lock_test(fd, kind, start, len, holder);
            }
            errno = EAGAIN;
            return false;
        }
        poll(nullptr, 0, int(left < pause_ms ? left : pause_ms));
        if (pause_ms < 50)
            pause_ms *= 2;
    }
}
