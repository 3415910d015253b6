// File access and byte-range locks of the table engine: DOS names looked up case-insensitively,
// whole reads and writes, and the locks that let several processes share a table.
//
// The locks are open-file-description locks (F_OFD_SETLK/F_OFD_SETLKW), never the classic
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
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tables/internal.h"

namespace tbi {

std::string find_file(const std::string& dir, const std::string& name) {
    std::string d = dir.empty() ? "." : dir;
    std::string exact = dir.empty() ? name : dir + "/" + name;
    struct stat st;
    if (stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return exact;
    DIR* dp = opendir(d.c_str());
    if (!dp) return "";
    std::string found;
    while (dirent* e = readdir(dp)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            std::string p = dir.empty() ? std::string(e->d_name) : dir + "/" + e->d_name;
            if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) { found = p; break; }
        }
    }
    closedir(dp);
    return found;
}

std::string base_of(const std::string& path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

bool read_at(int fd, void* buf, size_t n, uint64_t off) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off_t(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r; n -= size_t(r); off += uint64_t(r);
    }
    return true;
}

bool write_at(int fd, const void* buf, size_t n, uint64_t off) {
    auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = pwrite(fd, p, n, off_t(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r; n -= size_t(r); off += uint64_t(r);
    }
    return true;
}

uint64_t file_size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

static bool try_lock(int fd, short type, uint64_t start, uint64_t len, bool block) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);   // l_pid must be 0 for OFD locks
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    fl.l_len = off_t(len);
    for (;;) {
        if (fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno == EINTR) continue;
        return false;
    }
}

bool lock_range(int fd, short type, uint64_t start, uint64_t len, bool wait) {
    if (type == F_UNLCK || !wait) return try_lock(fd, type, start, len, false);
    int attempts = tb_lib.lock_attempts;
    // Waiting without limit blocks in the kernel, which wakes us the moment the holder lets go;
    // a limited wait retries about every 0.1 s.
    if (attempts < 0) return try_lock(fd, type, start, len, true);
    if (attempts == 0) attempts = 1;
    for (int i = 0; i < attempts; i++) {
        if (try_lock(fd, type, start, len, false)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        if (i + 1 < attempts) poll(nullptr, 0, 100);
    }
    return false;
}

}  // namespace tbi
