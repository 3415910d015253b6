// The league's files in the game directory: its log, packets read whole with a size limit,
// and packets set aside (new files are written as the web pages are, by web_write_file).
#include "league/store.h"
#include "web/webpages.h"

#include <fcntl.h>
#include <stdio.h>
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

std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A copy for a move between file systems: made under a name nobody else has, then renamed.
bool copy_into(const std::string& from, const std::string& dir, const std::string& name,
               std::string* why)
{
    std::string data;
    if (!league_read_file(from, static_cast<size_t>(64) << 20, &data, why))
        return false;
    return web_write_file(dir, name, data, why);
}

}  // namespace

void league_log(const std::string& gamedir, const std::string& line, std::vector<std::string>* lines)
{
    if (lines != nullptr)
        lines->push_back(line);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    char stamp[32] = "";
    if (localtime_r(&now, &tm) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
    const std::string text = stamp + line + "\n";
    const int fd = ::open(in_dir(gamedir, "league.log").c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    // One write for the line, so that two runs' lines never interleave within one.
    (void)write_all(fd, text.data(), text.size());
    ::close(fd);
}

bool league_read_file(const std::string& path, size_t max, std::string* data, std::string* why)
{
    data->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *why = "cannot open it: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = "not a plain file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > max) {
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

bool league_set_aside(const std::string& gamedir, const std::string& path, std::string* why)
{
    const std::string dir = in_dir(gamedir, "leaguebad");
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        *why = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string name = base_name(path);
    for (int n = 0; n < 1000; ++n) {
        std::string target = name;
        if (n > 0) {
            target += '.';
            target += std::to_string(n);
        }
        // Never over a packet set aside before: each keeps its own name.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, in_dir(dir, target).c_str(),
                        RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (errno == EXDEV) {
            struct stat st;
            if (::lstat(in_dir(dir, target).c_str(), &st) == 0)
                continue;
            if (!copy_into(path, dir, target, why))
                return false;
            if (::unlink(path.c_str()) != 0) {
                *why = "copied aside, but cannot remove it: " + std::string(std::strerror(errno));
                return false;
            }
            return true;
        }
        *why = "cannot move it to " + dir + ": " + std::strerror(errno);
        return false;
    }
    *why = "too many packets of that name in " + dir;
    return false;
}
