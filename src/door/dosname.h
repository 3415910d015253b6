// DOS file names on Linux: BBS packages and sysops name files as DOS did, in any case, while
// the files on disk may be upper or lower case. The kit looks a name up exactly first, then
// ignoring case in the same directory.
#pragma once

#include <string>

// Finds `name` in directory `dir` ("" is the current directory): the exact name first, then an
// entry whose name matches ignoring ASCII case (the first in byte order when several do).
// Returns the path to open, dir joined with the name as it is on disk, or "" when none exists.
std::string dk_find_file(const std::string& dir, const std::string& name);

// The same for a whole path: its last part is looked up in its directory.
std::string dk_find_path(const std::string& path);

// dir and name joined by one "/"; an empty dir gives the name alone.
std::string dk_join_path(const std::string& dir, const std::string& name);

// The directory part of a path ("" when it has none) and its last part.
std::string dk_dir_part(const std::string& path);
std::string dk_base_part(const std::string& path);

// 1 when `path` is a regular file this process may read.
int dk_readable_file(const std::string& path);
