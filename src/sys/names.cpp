// DOS names on a case-sensitive file system: BBS packages and sysops name files as DOS did, in
// any case, while the files on disk may be upper or lower case. One rule for the whole program:
// the name as spelled when it exists, else the smallest match ignoring case in byte order, so
// the choice never depends on the directory's order.
#include "sys/sys.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

std::string sys_join_path(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

std::string sys_dir_part(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string sys_base_part(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Every entry of dir equal to name ignoring ASCII case, and the smallest of them in byte order.
std::string smallest_match(const std::string& dir, const std::string& name, int* count)
{
    *count = 0;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return "";
    std::string best;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) != 0)
            continue;
        ++*count;
        if (best.empty() || best > e->d_name)
            best = e->d_name;
    }
    closedir(d);
    return best;
}

}  // namespace

std::string sys_find_dos_name(const std::string& dir, const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return "";
    const std::string exact = sys_join_path(dir, name);
    if (sys_exists(exact))
        return exact;
    int count = 0;
    const std::string best = smallest_match(dir, name, &count);
    return best.empty() ? "" : sys_join_path(dir, best);
}

std::string sys_find_dos_path(const std::string& path)
{
    if (path.empty())
        return "";
    if (sys_exists(path))
        return path;
    return sys_find_dos_name(sys_dir_part(path), sys_base_part(path));
}

std::string sys_find_companion(const std::string& found, const std::string& ext)
{
    const std::string dir = sys_dir_part(found);
    const std::string base = sys_base_part(found);
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    if (stem.empty() || ext.empty())
        return "";
    // The stem as the found file spells it, the extension in any case: PHRASE.DBF goes with
    // PHRASE.CDX or PHRASE.cdx, never with Phrase.cdx.
    std::vector<std::string> names;
    if (!sys_list_dir(dir, &names))
        return "";
    const std::string want = stem + ext;
    std::string best;
    for (const std::string& n : names) {
        if (n.size() != want.size() || n.compare(0, stem.size(), stem) != 0)
            continue;
        if (strcasecmp(n.c_str() + stem.size(), ext.c_str()) == 0 && (best.empty() || n < best))
            best = n;
    }
    if (!best.empty())
        return sys_join_path(dir, best);
    // Only a table that is the one spelling of its name may take an index whose stem differs in
    // case (players.DBF with PLAYERS.CDX): with two tables of one name the pairing would be a guess.
    int tables = 0;
    smallest_match(dir, base, &tables);
    if (tables != 1)
        return "";
    int indexes = 0;
    const std::string other = smallest_match(dir, want, &indexes);
    return other.empty() ? "" : sys_join_path(dir, other);
}
