// A small writer for the fault tests: appends, rewrites or deletes players records through the
// table engine, as a node of the game would, flushing after each, and says on stdout which
// records reached the file. It stops with status 1 at the first operation that reports an error.
//
//     writer append TABLE COUNT PREFIX   COUNT new records "PREFIX k", alias "PREFIXk", score k*10
//     writer update TABLE FIRST COUNT    records FIRST.. get alias "upd<recno>" and score +1000
//     writer delete TABLE RECNO...       marks the records deleted
//
// With --sync-every-flush first, the table is opened as a sysop's SyncEveryFlush has the game
// open it: every flush waits for the disk.
//
// Before each record it prints "writing RECNO" (0 for an append), after its flush
// "flushed RECNO<TAB>NAME<TAB>ALIAS<TAB>SCORE<TAB>DELETED" with the values as read back. After
// every second record, and at the end as the game's exit does, it makes the changes durable
// (tb_sync) and prints "synced": what was flushed before that line must survive a power loss.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tables/tables.h"

namespace {

tb_table* table;
tb_field *f_name, *f_alias, *f_score;

std::string trimmed(tb_field* f) {
    std::string s = fld_str(f);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// An operation reported an error, or one is recorded: the engine's report went to stderr.
[[noreturn]] void give_up(const char* what, long recno) {
    std::fprintf(stderr, "writer: %s of record %ld failed: %s\n", what, recno, tb_error_text());
    std::fflush(stdout);
    std::_Exit(1);
}

void flushed() {
    std::printf("flushed %ld\t%s\t%s\t%ld\t%d\n", tb_recno(table), trimmed(f_name).c_str(),
                trimmed(f_alias).c_str(), long(fld_long(f_score)), tb_deleted(table));
    std::fflush(stdout);
}

void writing(long recno) {
    std::printf("writing %ld\n", recno);
    std::fflush(stdout);
}

void sync_or_give_up() {
    if (tb_sync(table) != 0 || tb_error() != 0) give_up("sync", tb_recno(table));
    std::printf("synced\n");
    std::fflush(stdout);
}

void flush_or_give_up(const char* what, long recno) {
    static int done = 0;
    if (tb_flush(table) != 0 || tb_error() != 0) give_up(what, recno);
    flushed();
    if (++done % 2 == 0) sync_or_give_up();
}

}  // namespace

int main(int argc, char** argv) {
    tb_open_options how{.lock_attempts = 50};
    if (argc > 1 && std::strcmp(argv[1], "--sync-every-flush") == 0) {
        how.sync_on_flush = 1;
        argv++;
        argc--;
    }
    if (argc < 4) {
        std::fputs("usage: writer [--sync-every-flush] append|update|delete TABLE ARGS...\n", stderr);
        return 2;
    }
    const std::string op = argv[1];
    tb_init();
    table = tb_open_with(argv[2], how);
    if (!table) give_up("open", 0);
    f_name = tb_field_get(table, "p_name");
    f_alias = tb_field_get(table, "p_alias");
    f_score = tb_field_get(table, "p_score");
    if (!f_name || !f_alias || !f_score) give_up("open", 0);

    if (op == "append" && argc == 5) {
        const long count = std::atol(argv[3]);
        const std::string prefix = argv[4];
        for (long k = 1; k <= count; k++) {
            writing(0);
            tb_append_start(table);
            tb_blank(table);
            fld_assign(f_name, (prefix + " " + std::to_string(k)).c_str());
            fld_assign(f_alias, (prefix + std::to_string(k)).c_str());
            fld_assign_long(f_score, int32_t(k * 10));
            if (tb_append(table) != 0) give_up("append", k);
            flush_or_give_up("flush", tb_recno(table));
        }
    } else if (op == "update" && argc == 5) {
        const long first = std::atol(argv[3]), count = std::atol(argv[4]);
        for (long r = first; r < first + count; r++) {
            writing(r);
            if (tb_go(table, r) != 0 || tb_recno(table) != r) give_up("read", r);
            const int32_t score = fld_long(f_score);
            fld_assign(f_alias, ("upd" + std::to_string(r)).c_str());
            fld_assign_long(f_score, score + 1000);
            flush_or_give_up("update", r);
        }
    } else if (op == "delete") {
        for (int i = 3; i < argc; i++) {
            const long r = std::atol(argv[i]);
            writing(r);
            if (tb_go(table, r) != 0 || tb_recno(table) != r || tb_delete(table) != 0) give_up("delete", r);
            flush_or_give_up("delete", r);
        }
    } else {
        std::fputs("usage: writer append|update|delete TABLE ARGS...\n", stderr);
        return 2;
    }
    sync_or_give_up();
    if (tb_close(table) != 0 || tb_error() != 0) give_up("close", 0);
    return 0;
}
