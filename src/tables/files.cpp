// File access and byte-range locks of the table engine, through the system layer: DOS names,
// a table's index found from the table's own name, whole reads and writes, and the locks that
// let several processes share a table.
//
// The locks are open-file-description locks (sys_lock_range), never the classic
// per-process fcntl locks: a classic lock belongs to the process, so closing *any* descriptor of
// the file (a second open of the same table, a library reading it) silently drops every lock the
// process holds on it. An OFD lock belongs to the open file and ends only with it; it conflicts
// with locks taken through other opens, including other processes' classic locks.
//
// Lock positions follow the FoxPro-family convention, past the data so that readers are never
// blocked by the operating system:
//   DBF 0x7FFFFFFE       header ("record 0"): appends and header updates
//   DBF 0x7FFFFFFE - n   record n, while it is rewritten
//   DBF 0x7FFFFFFF       shared users hold a read lock, an exclusive user a write lock
//   CDX 0x7FFFFFFE       the index: writers exclusive, readers shared while walking a tree
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include "sys/sys.h"
#include "tables/internal.h"

namespace tbi {

std::string find_file(const std::string& dir, const std::string& name) {
    return sys_find_dos_name(dir, name);
}

std::string find_index(const std::string& dbf_path) {
    return sys_find_companion(dbf_path, ".cdx");
}

std::string base_of(const std::string& path) {
    return sys_base_part(path);
}

std::string reason(int err) { return sys_error_text(err != 0 ? err : ENOSPC); }

bool read_at(int fd, void* buf, size_t n, uint64_t off) {
    return sys_read_at(fd, buf, n, off);
}

bool write_at(int fd, const void* buf, size_t n, uint64_t off) {
    return sys_write_at(fd, buf, n, off);
}

uint64_t file_size(int fd) {
    const int64_t size = sys_file_size(fd);
    return size < 0 ? 0 : uint64_t(size);
}

int scratch_file(const std::string& dir) {
    // Unnamed (O_TMPFILE), so that nothing is left behind whatever ends the program; where the
    // file system has none, a file made exclusively under a name nobody can foresee and removed
    // at once.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string tmp;
    fd = sys_create_temp_beside(sys_join_path(dir, "scratch"), sys_owner{}, &tmp);
    if (fd >= 0) sys_remove(tmp);
    return fd;
}

// What stood in the way of the last lock not had, for the message that reports it.
static sys_lock_holder last_holder;

static sys_lock_kind kind_of(short type) {
    return type == F_UNLCK ? SYS_UNLOCK : type == F_WRLCK ? SYS_LOCK_WRITE : SYS_LOCK_READ;
}

bool lock_range(int fd, short type, uint64_t start, uint64_t len) {
    last_holder = sys_lock_holder{};
    return sys_lock_range(fd, kind_of(type), start, len, 0, &last_holder);
}

bool lock_range_within(int fd, short type, uint64_t start, uint64_t len, int attempts) {
    const sys_lock_kind kind = kind_of(type);
    last_holder = sys_lock_holder{};
    if (kind == SYS_UNLOCK) return sys_lock_range(fd, kind, start, len, 0, &last_holder);
    // attempts tries about 0.1 s apart make a wait of (attempts - 1) tenths. The longest wait is
    // a minute: a writer holds its locks for microseconds, so a lock held longer is a program
    // stuck or an account holding on, and waiting on it would stop the caller for good.
    const int wait_ms = attempts < 0 ? kLongestLockWaitMs : attempts <= 1 ? 0 : (attempts - 1) * 100;
    return sys_lock_range(fd, kind, start, len, wait_ms, &last_holder);
}

std::string lock_holder_text() {
    if (!last_holder.known) return "";
    std::string text = std::string(": held by ") + (last_holder.write ? "a write lock" : "a read lock");
    if (last_holder.pid > 0) text += " of process " + std::to_string(last_holder.pid);
    else text += " of another open of the file";
    return text;
}

}  // namespace tbi
