// The league's files in the game directory and binkd's folders, kept as the game's tables are:
// every folder and file opened without following a link, only regular files read (a FIFO or a
// device refused at once), new files made exclusively with the owner, group and mode of the
// game's players table, so that a run as root leaves nothing the game's own user cannot use.
#include "league/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

std::string in_dir(const std::string& dir, const std::string& name)
{
    return (dir.empty() ? std::string(".") : dir) + "/" + name;
}

std::string err_text(int err)
{
    return err == ELOOP ? "it is a symbolic link, which the league does not follow"
                        : std::strerror(err);
}

bool write_all(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens a regular file in a folder, never through a link; a FIFO or a device is opened without
// blocking and refused. -1 with errno (ENOENT, ELOOP, or EINVAL for not a regular file).
int open_regular(int dirfd, const std::string& name, int flags)
{
    const int fd = ::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Plain files never block; the flag is dropped so that writes are whole.
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

league_dir::~league_dir()
{
    if (fd >= 0)
        ::close(fd);
}

std::string league_owner_model(const std::string& gamedir)
{
    DIR* d = ::opendir(gamedir.empty() ? "." : gamedir.c_str());
    std::string found;
    if (d == nullptr)
        return found;
    while (dirent* e = ::readdir(d))
        if (strcasecmp(e->d_name, "players.dbf") == 0 && (found.empty() || found > e->d_name))
            found = e->d_name;
    ::closedir(d);
    return found.empty() ? found : in_dir(gamedir, found);
}

void league_give_owner(int fd, const std::string& like, unsigned mode)
{
    struct stat model, st;
    if (!like.empty() && ::stat(like.c_str(), &model) == 0 && fstat(fd, &st) == 0) {
        if (st.st_uid != model.st_uid || st.st_gid != model.st_gid)
            (void)!fchown(fd, model.st_uid, model.st_gid);
        mode = model.st_mode & 0777;
    }
    (void)fchmod(fd, static_cast<mode_t>(mode));
}

bool league_open_dir(const std::string& path, bool make, unsigned mode, const std::string& like,
                     league_dir* d, std::string* why)
{
    const std::string p = path.empty() ? std::string(".") : path;
    bool made = false;
    if (make) {
        if (::mkdir(p.c_str(), 0700) == 0)
            made = true;
        else if (errno != EEXIST) {
            *why = "cannot make " + p + ": " + std::strerror(errno);
            return false;
        }
    }
    d->fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d->fd < 0) {
        const int err = errno;
        *why = "cannot open the folder " + p + ": " +
               (err == ENOTDIR ? std::string("it is not a folder (a symbolic link or a file)")
                               : err_text(err));
        return false;
    }
    d->path = p;
    if (made) {
        // Not the umask's: the folder's group (binkd's user) must be able to delete from it.
        struct stat model;
        if (!like.empty() && ::stat(like.c_str(), &model) == 0 && geteuid() == 0)
            (void)!fchown(d->fd, model.st_uid, model.st_gid);
        (void)fchmod(d->fd, static_cast<mode_t>(mode));
    }
    return true;
}

void league_log(const std::string& gamedir, const std::string& line, std::vector<std::string>* lines)
{
    if (lines != nullptr)
        lines->push_back(line);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    char stamp[32] = "";
    if (localtime_r(&now, &tm) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
    std::string text = stamp;
    // Nothing from a packet reaches the sysop's terminal as a control byte.
    for (unsigned char c : line)
        text += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    text += '\n';
    const std::string path = in_dir(gamedir, "league.log");
    int fd = open_regular(AT_FDCWD, path, O_WRONLY | O_APPEND);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd >= 0)
            league_give_owner(fd, league_owner_model(gamedir), 0660);
    }
    if (fd < 0) {
        if (lines != nullptr && errno != ENOENT)
            lines->push_back("cannot write " + path + ": " +
                             (errno == EINVAL ? std::string("not a plain file") : err_text(errno)));
        return;
    }
    // One write for the line, so that two runs' lines never interleave within one.
    (void)write_all(fd, text.data(), text.size());
    ::close(fd);
}

bool league_read_in(const league_dir& d, const std::string& name, size_t max, std::string* data,
                    std::string* why)
{
    data->clear();
    const int fd = open_regular(d.fd, name, O_RDONLY);
    if (fd < 0) {
        *why = errno == EINVAL ? "not a plain file" : "cannot open it: " + err_text(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_size) > max) {
        ::close(fd);
        *why = "larger than " + std::to_string(max) + " bytes";
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = "cannot read it: " + std::string(std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        data->append(buf, static_cast<size_t>(n));
        // A file growing while it is read is not a finished packet.
        if (data->size() > max) {
            ::close(fd);
            *why = "larger than " + std::to_string(max) + " bytes";
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool league_write_in(const league_dir& d, const std::string& name, const std::string& data,
                     const std::string& like, unsigned mode, std::string* why)
{
    const int fd = ::openat(d.fd, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "cannot make " + in_dir(d.path, name) + ": " + err_text(errno);
        return false;
    }
    league_give_owner(fd, like, mode);
    const bool ok = write_all(fd, data.data(), data.size()) && fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlinkat(d.fd, name.c_str(), 0);
        *why = "cannot write " + in_dir(d.path, name) + ": " + std::strerror(err);
    }
    return ok;
}

bool league_set_aside(const std::string& gamedir, const league_dir& from, const std::string& name,
                      std::string* why)
{
    league_dir bad;
    if (!league_open_dir(in_dir(gamedir, "leaguebad"), true, 0770, league_owner_model(gamedir),
                         &bad, why))
        return false;
    for (int n = 0; n < 1000; ++n) {
        std::string target = name;
        if (n > 0) {
            target += '.';
            target += std::to_string(n);
        }
        // Never over a packet set aside before: each keeps its own name.
        if (::renameat2(from.fd, name.c_str(), bad.fd, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (errno == EXDEV) {
            // Another file system: a copy made exclusively, then the original removed.
            std::string data;
            if (!league_read_in(from, name, static_cast<size_t>(64) << 20, &data, why))
                return false;
            if (!league_write_in(bad, target, data, league_owner_model(gamedir), 0660, why)) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            if (::unlinkat(from.fd, name.c_str(), 0) != 0) {
                *why = "copied aside, but cannot remove it: " + std::string(std::strerror(errno));
                return false;
            }
            return true;
        }
        *why = "cannot move it to " + bad.path + ": " + std::strerror(errno);
        return false;
    }
    *why = "too many packets of that name in " + bad.path;
    return false;
}
