// Looking up DOS-style names on a case-sensitive file system: exact name first, then the same
// directory scanned for a name equal ignoring case.
#include "door/dosname.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

std::string dk_join_path(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string dk_dir_part(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string dk_base_part(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int dk_readable_file(const std::string& path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return access(path.c_str(), R_OK) == 0 ? 1 : 0;
}

std::string dk_find_file(const std::string& dir, const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos) return "";
    std::string exact = dk_join_path(dir, name);
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) return exact;

    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return "";
    // Several entries may differ only in case; the smallest in byte order is taken so that the
    // choice does not depend on the directory's order.
    std::string best;
    while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (best.empty() || best > e->d_name) best = e->d_name;
    }
    closedir(d);
    return best.empty() ? "" : dk_join_path(dir, best);
}

std::string dk_find_path(const std::string& path)
{
    if (path.empty()) return "";
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return path;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return dk_find_file("", path);
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    return dk_find_file(dir, path.substr(slash + 1));
}
