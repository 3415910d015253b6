// Fuzzes the CDX reader and the tree changes on top of it: the input is written as the index of
// a fixed small table, which is opened, every tag walked both ways and sought, one record
// appended and one changed, and the whole checked. A damaged index must end in an error, never
// in a crash, a hang or an out-of-bounds access.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "tables/admin.h"
#include "tables/tables.h"
#include "work_dir.h"

static std::string dir;
static std::vector<char> table;   // the fixed table, restored before every run

static void put(const std::string& path, const void* p, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(p, 1, n, f);
    fclose(f);
}

static void setup() {
    dir = fuzz_work_dir("cdx");
    tb_init();
    tb_set_report(nullptr);
    tb_field_def f[] = {{"p_name", 'C', 12, 0}, {"p_score", 'N', 10, 0}};
    tb_tag_def g[] = {{"p_name", "p_name", 0}, {"p_score", "p_score", 1}, {"p_upper", "UPPER(p_name)", 0}};
    tb_create((dir + "/t").c_str(), f, 2, g, 3);
    tb_table* t = tb_open((dir + "/t").c_str());
    for (int i = 0; t && i < 120; i++) {
        char b[16];
        snprintf(b, sizeof b, "n%03d", (i * 37) % 120);
        tb_append_start(t);
        fld_assign(tb_field_get(t, "p_name"), b);
        fld_assign_long(tb_field_get(t, "p_score"), i % 17);
        tb_append(t);
    }
    tb_close(t);
    std::ifstream in(dir + "/t.dbf", std::ios::binary);
    table.assign(std::istreambuf_iterator<char>(in), {});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (dir.empty()) setup();
    put(dir + "/t.dbf", table.data(), table.size());
    put(dir + "/t.cdx", data, size);
    tb_init();
    tb_set_report(nullptr);
    tb_table* t = tb_open_with((dir + "/t").c_str(), {.lock_attempts = 1});
    if (t) {
        for (int i = 0; i < tb_tag_count(t); i++) {
            tb_tag* g = tb_tag_at(t, i);
            tb_error_clear();
            tb_select(t, tb_tag_get(t, tag_name(g)));
            int guard = 0;
            for (tb_top(t); !tb_eof(t) && guard < 3000; tb_skip(t, 1), guard++) {}
            guard = 0;
            for (tb_bottom(t); !tb_eof(t) && guard < 3000 && tb_skip(t, -1) == 0; guard++) {}
            tb_error_clear();
            tb_seek(t, "n05");
            tb_seek_long(t, 7);
        }
        tb_error_clear();
        tb_select(t, tb_tag_at(t, 0));
        tb_append_start(t);
        fld_assign(tb_field_get(t, "p_name"), "zz");
        tb_append(t);
        tb_error_clear();
        tb_go(t, 3);
        fld_assign(tb_field_get(t, "p_name"), "a1");
        tb_top(t);
        tb_close_all();
        std::vector<std::string> faults;
        tb_check((dir + "/t").c_str(), faults, nullptr, 1);
    }
    return 0;
}
