// Opening, creating and replacing files: links refused where the caller asks, FIFOs and devices
// refused before they can block, new files made exclusively, and a replacement that keeps the
// owner, group and mode of the file it replaces and reaches the disk whole or not at all.
#include "sys/sys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NOATIME is refused (EPERM) on another account's file; the open stands without it.
void add_noatime(int fd)
{
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NOATIME);
}

// Opens with flags, then checks what was opened. With SYS_REGULAR the open itself is
// non-blocking, so that a FIFO with no writer cannot hang it; the flag is cleared after.
int open_checked(int dirfd, const char* path, unsigned flags)
{
    // O_NOCTTY: a path that names a terminal never becomes the controlling terminal of a door
    // started without one, even for the moment before it is refused.
    int oflags = O_CLOEXEC | O_NOCTTY | ((flags & (SYS_WRITE | SYS_APPEND)) ? O_RDWR : O_RDONLY);
    if (flags & SYS_APPEND)
        oflags |= O_APPEND;
    if (flags & SYS_NOFOLLOW)
        oflags |= O_NOFOLLOW;
    if (flags & SYS_REGULAR)
        oflags |= O_NONBLOCK;
    int fd;
    do
        fd = openat(dirfd, path, oflags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fd;
    if (!(flags & SYS_REGULAR)) {
        if (flags & SYS_NOATIME)
            add_noatime(fd);
        return fd;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : SYS_ENOTREG;
        close(fd);
        errno = err;
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && (!(flags & SYS_NOATIME) || fcntl(fd, F_SETFL, (fl & ~O_NONBLOCK) | O_NOATIME) != 0))
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int create_at(int dirfd, const char* path, uint32_t mode, int extra = 0)
{
    int fd;
    do
        fd = openat(dirfd, path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extra,
                    mode_t(mode));
    while (fd < 0 && errno == EINTR);
    return fd;
}

int open_append_at(int dirfd, const char* path, const sys_owner& like, uint32_t new_mode)
{
    // Twice at most: a file made by another writer between the open and the create is opened.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open_checked(dirfd, path, SYS_APPEND | SYS_NOFOLLOW | SYS_REGULAR);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = create_at(dirfd, path, new_mode, O_APPEND);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (!sys_give_owner(fd, like)) {
            const int err = errno;
            close(fd);
            unlinkat(dirfd, path, 0);
            errno = err;
            return -1;
        }
        return fd;
    }
    return -1;
}

sys_owner owner_from(const struct stat& st)
{
    sys_owner o;
    o.known = true;
    o.uid = st.st_uid;
    o.gid = st.st_gid;
    o.mode = st.st_mode & 07777;
    return o;
}

// A name inside an open directory is one part: no "/" that could lead out of it. False (EINVAL)
// for anything else.
bool one_part(const std::string& name)
{
    if (!name.empty() && name.find('/') == std::string::npos)
        return true;
    errno = EINVAL;
    return false;
}

}  // namespace

int sys_open(const std::string& path, unsigned flags)
{
    return open_checked(AT_FDCWD, path.c_str(), flags);
}

int sys_open_in(int dirfd, const std::string& name, unsigned flags)
{
    if (!one_part(name))
        return -1;
    return open_checked(dirfd, name.c_str(), flags);
}

int sys_open_dir(const std::string& path, bool nofollow)
{
    int fd;
    do
        fd = open(path.empty() ? "." : path.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
    while (fd < 0 && errno == EINTR);
    return fd;
}

sys_owner sys_owner_of(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return sys_owner{};
    return owner_from(st);
}

sys_owner sys_owner_of_fd(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return sys_owner{};
    return owner_from(st);
}

bool sys_give_owner(int fd, const sys_owner& like)
{
    if (!like.known)
        return true;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (st.st_uid != like.uid || st.st_gid != like.gid) {
        // Only root may give a file away; anyone may hand it to a group of their own. A change
        // refused is not a failure: the file stays the writer's, with the mode below.
        const uid_t uid = geteuid() == 0 ? uid_t(like.uid) : uid_t(-1);
        if (fchown(fd, uid, gid_t(like.gid)) != 0 && uid != uid_t(-1))
            (void)fchown(fd, uid_t(-1), gid_t(like.gid));
    }
    return fchmod(fd, mode_t(like.mode & 07777)) == 0;
}

int sys_create_exclusive(const std::string& path, uint32_t mode)
{
    return create_at(AT_FDCWD, path.c_str(), mode);
}

int sys_create_in(int dirfd, const std::string& name, uint32_t mode)
{
    if (!one_part(name))
        return -1;
    return create_at(dirfd, name.c_str(), mode);
}

int sys_open_append(const std::string& path, const sys_owner& like, uint32_t new_mode)
{
    return open_append_at(AT_FDCWD, path.c_str(), like, new_mode);
}

int sys_open_append_in(int dirfd, const std::string& name, const sys_owner& like, uint32_t new_mode)
{
    if (!one_part(name))
        return -1;
    return open_append_at(dirfd, name.c_str(), like, new_mode);
}

int sys_create_temp_beside(const std::string& path, const sys_owner& like, std::string* temp_path)
{
    const std::string dir = sys_dir_part(path);
    const std::string base = sys_base_part(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        snprintf(suffix, sizeof suffix, ".%08lx", static_cast<unsigned long>(arc4random()));
        const std::string tmp = sys_join_path(dir, "." + base + suffix);
        const int fd = create_at(AT_FDCWD, tmp.c_str(), 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (like.known && !sys_give_owner(fd, like)) {
            const int err = errno;
            close(fd);
            unlink(tmp.c_str());
            errno = err;
            return -1;
        }
        *temp_path = tmp;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool sys_replace_file(const std::string& path, std::string_view bytes, uint32_t new_mode)
{
    sys_owner like = sys_owner_of(path);
    if (!like.known) {
        const mode_t mask = umask(0);
        umask(mask);
        like.known = true;
        like.uid = geteuid();
        like.gid = getegid();
        like.mode = new_mode & ~uint32_t(mask) & 07777;
        // A new file in a setgid directory takes the directory's group, as the kernel would.
        struct stat dst;
        const std::string dir = sys_dir_part(path);
        if (stat(dir.empty() ? "." : dir.c_str(), &dst) == 0 && (dst.st_mode & S_ISGID))
            like.gid = dst.st_gid;
    }
    std::string tmp;
    const int fd = sys_create_temp_beside(path, like, &tmp);
    if (fd < 0)
        return false;
    bool ok = sys_write_at(fd, bytes.data(), bytes.size(), 0) && sys_sync_all(fd);
    int err = errno;
    if (!sys_close(fd) && ok) {
        ok = false;
        err = errno;
    }
    if (ok && !sys_rename(tmp, path)) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        errno = err;
        return false;
    }
    sys_sync_dir(sys_dir_part(path));
    return true;
}

bool sys_rename(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

bool sys_exchange(const std::string& a, const std::string& b)
{
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool sys_remove(const std::string& path)
{
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool sys_remove_in(int dirfd, const std::string& name)
{
    if (!one_part(name))
        return false;
    return unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool sys_move_in(int from_dirfd, const std::string& name, int to_dirfd, const std::string& to_name)
{
    if (!one_part(name) || !one_part(to_name))
        return false;
    return renameat2(from_dirfd, name.c_str(), to_dirfd, to_name.c_str(), RENAME_NOREPLACE) == 0;
}

bool sys_make_dir(const std::string& path, uint32_t mode)
{
    if (mkdir(path.c_str(), mode_t(mode)) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    errno = EEXIST;
    return false;
}

bool sys_sync_dir(const std::string& dir)
{
    const int fd = sys_open_dir(dir, false);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    const int err = errno;
    close(fd);
    errno = err;
    return ok;
}

bool sys_exists(const std::string& path)
{
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool sys_readable_file(const std::string& path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return access(path.c_str(), R_OK) == 0;
}

bool sys_read_file(const std::string& path, size_t max_bytes, std::string* out, unsigned flags)
{
    out->clear();
    const int fd = sys_open(path, SYS_REGULAR | (flags & SYS_NOFOLLOW));
    if (fd < 0)
        return false;
    char buf[8192];
    for (;;) {
        const long r = sys_read_some(fd, buf, sizeof buf);
        if (r < 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        if (r == 0)
            break;
        if (out->size() + size_t(r) > max_bytes) {
            close(fd);
            errno = EFBIG;
            return false;
        }
        out->append(buf, size_t(r));
    }
    close(fd);
    return true;
}

bool sys_list_dir(const std::string& dir, std::vector<std::string>* names)
{
    names->clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names->push_back(n);
    }
    closedir(d);
    std::sort(names->begin(), names->end());
    return true;
}
