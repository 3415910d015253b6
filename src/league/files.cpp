// The league's files in the game directory and binkd's folders, kept as the game's tables are:
// every folder and file opened without following a link, only regular files read (a FIFO or a
// device refused at once), new files made exclusively with the owner, group and mode of the
// game's players table, so that a run as root leaves nothing the game's own user cannot use.
#include "league/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "sys/sys.h"

namespace {

std::string in_dir(const std::string& dir, const std::string& name)
{
    return sys_join_path(dir.empty() ? std::string(".") : dir, name);
}

std::string err_text(int err)
{
    return err == ELOOP ? "it is a symbolic link, which the league does not follow"
                        : err == SYS_ENOTREG ? "not a plain file" : sys_error_text(err);
}

// What a new file of the league is given: the players table's owner and group, and its mode
// (mode where there is no players table to go by).
sys_owner model_of(const std::string& like, unsigned mode)
{
    sys_owner o = like.empty() ? sys_owner{} : sys_owner_of(like);
    if (!o.known)
        o = sys_owner{true, static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getegid()), 0};
    if (o.mode == 0)
        o.mode = mode;
    return o;
}

}  // namespace

league_dir::~league_dir()
{
    if (fd >= 0)
        sys_close(fd);
}

std::string league_owner_model(const std::string& gamedir)
{
    return sys_find_dos_name(gamedir.empty() ? std::string(".") : gamedir, "players.dbf");
}

void league_give_owner(int fd, const std::string& like, unsigned mode)
{
    (void)sys_give_owner(fd, model_of(like, mode));
}

bool league_open_dir(const std::string& path, bool make, unsigned mode, const std::string& like,
                     league_dir* d, std::string* why)
{
    const std::string p = path.empty() ? std::string(".") : path;
    const bool made = make && !sys_exists(p);
    if (make && !sys_make_dir(p, 0700)) {
        *why = "cannot make the folder " + p + ": " +
               (errno == EEXIST ? std::string("it is not a folder (a symbolic link or a file)")
                                : sys_error_text(errno));
        return false;
    }
    d->fd = sys_open_dir(p, true);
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
        sys_owner o = model_of(like, mode);
        o.mode = mode;
        (void)sys_give_owner(d->fd, o);
    }
    return true;
}

void league_log(const std::string& gamedir, const std::string& line, std::vector<std::string>* lines)
{
    // Nothing from a packet reaches the sysop's terminal as a control byte (C1 ones included:
    // CP437 letters of a name are such bytes to a Latin-1 terminal), in the log or in the
    // lines the table tool prints.
    std::string shown;
    for (unsigned char c : line)
        shown += c < 0x20 || (c >= 0x7f && c <= 0x9f) ? '?' : static_cast<char>(c);
    if (lines != nullptr)
        lines->push_back(shown);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    char stamp[32] = "";
    if (localtime_r(&now, &tm) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
    const std::string text = stamp + shown + "\n";
    const std::string path = in_dir(gamedir, "league.log");
    // Appended, so that two runs' lines never interleave within one: one write for the line.
    const int fd = sys_open_append(path, model_of(league_owner_model(gamedir), 0660), 0600);
    if (fd < 0) {
        if (lines != nullptr && errno != ENOENT)
            lines->push_back("cannot write " + path + ": " + err_text(errno));
        return;
    }
    (void)sys_write_all(fd, text.data(), text.size());
    sys_close(fd);
}

bool league_read_in(const league_dir& d, const std::string& name, size_t max, std::string* data,
                    std::string* why)
{
    data->clear();
    const int fd = sys_open_in(d.fd, name, SYS_NOFOLLOW | SYS_REGULAR);
    if (fd < 0) {
        *why = errno == SYS_ENOTREG ? "not a plain file" : "cannot open it: " + err_text(errno);
        return false;
    }
    const int64_t size = sys_file_size(fd);
    if (size < 0 || static_cast<uint64_t>(size) > max) {
        sys_close(fd);
        *why = "larger than " + std::to_string(max) + " bytes";
        return false;
    }
    char buf[65536];
    for (;;) {
        const long n = sys_read_some(fd, buf, sizeof buf);
        if (n < 0) {
            *why = "cannot read it: " + sys_error_text(errno);
            sys_close(fd);
            return false;
        }
        if (n == 0)
            break;
        data->append(buf, static_cast<size_t>(n));
        // A file growing while it is read is not a finished packet.
        if (data->size() > max) {
            sys_close(fd);
            *why = "larger than " + std::to_string(max) + " bytes";
            return false;
        }
    }
    sys_close(fd);
    return true;
}

bool league_write_in(const league_dir& d, const std::string& name, const std::string& data,
                     const std::string& like, unsigned mode, std::string* why)
{
    const int fd = sys_create_in(d.fd, name, 0600);
    if (fd < 0) {
        *why = "cannot make " + in_dir(d.path, name) + ": " + err_text(errno);
        return false;
    }
    league_give_owner(fd, like, mode);
    const bool ok = sys_write_all(fd, data.data(), data.size()) && sys_sync_data(fd);
    const int err = errno;
    const bool closed = sys_close(fd);
    if (!ok || !closed) {
        sys_remove_in(d.fd, name);
        *why = "cannot write " + in_dir(d.path, name) + ": " + sys_error_text(ok ? errno : err);
        return false;
    }
    return true;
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
        if (sys_move_in(from.fd, name, bad.fd, target))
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
            if (!sys_remove_in(from.fd, name)) {
                *why = "copied aside, but cannot remove it: " + sys_error_text(errno);
                return false;
            }
            return true;
        }
        *why = "cannot move it to " + bad.path + ": " + sys_error_text(errno);
        return false;
    }
    *why = "too many packets of that name in " + bad.path;
    return false;
}
