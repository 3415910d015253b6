// Fuzzes the DBF reader: the input is written as a table file and opened, every record read in
// record order with every field, and the table closed. Faults must end in an error, never in a
// crash, a hang or an out-of-bounds read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tables/admin.h"
#include "tables/tables.h"
#include "work_dir.h"

static std::string dir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (dir.empty())
        dir = fuzz_work_dir("dbf");
    std::string path = dir + "/t.dbf";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    tb_init();
    tb_set_report(nullptr);
    tb_table* t = tb_open((dir + "/t").c_str());
    if (t) {
        int n = tb_field_count(t);
        int guard = 0;
        for (tb_top(t); !tb_eof(t) && guard < 5000; tb_skip(t, 1), guard++) {
            for (int i = 0; i < n; i++) {
                tb_field* fl = tb_field_at(t, i);
                (void)fld_str(fl);
                (void)fld_long(fl);
                (void)fld_int(fl);
            }
            (void)tb_deleted(t);
        }
        tb_go(t, tb_reccount(t));
        tb_close(t);
    }
    unlink(path.c_str());
    return 0;
}
