// The fuzz targets' scratch directory: one for the whole run, in memory where /dev/shm exists
// (the table engine and the drop-file rewrite sync what they write, which on a disk would cost
// more than the parsing being fuzzed), removed with what is left in it when the run ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

inline std::string& fuzz_dir_slot()
{
    static std::string dir;
    return dir;
}

inline void fuzz_dir_remove()
{
    std::error_code ec;
    std::filesystem::remove_all(fuzz_dir_slot(), ec);
}

// name: a short word for the directory's name, e.g. "cdx".
inline const std::string& fuzz_work_dir(const char* name)
{
    std::string& dir = fuzz_dir_slot();
    if (dir.empty()) {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/tw-fuzz-" + name + "-XXXXXX";
            if (mkdtemp(tmpl.data())) {
                dir = tmpl;
                std::atexit(fuzz_dir_remove);
                break;
            }
        }
        if (dir.empty())
            std::abort();  // nowhere to write: the run would test nothing
    }
    return dir;
}
