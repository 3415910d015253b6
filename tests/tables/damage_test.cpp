// Damaged files: a writer killed between its record and its index keys is found by the check
// and mended by the reindex; truncated and corrupt tables and indexes fail with an error that
// names the file and the fault, never crash or hang, and are not written to afterwards.
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tbi { extern void (*after_record_hook)(); }

using namespace tt;

namespace {

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void poke(const std::string& p, long off, std::initializer_list<uint8_t> bytes) {
    int fd = open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> b(bytes);
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), off), ssize_t(b.size()));
    close(fd);
}

void poke32(const std::string& p, long off, uint32_t v) {
    poke(p, off, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// A players table of 300 records whose index was laid out whole: directory at 0x400, tag
// P_NAME's header at 0x600 and its leaves from 0xA00 on, left to right.
void make_filled(const std::string& base) {
    make_players(base);
    tb_table* t = open_ok(base);
    for (int i = 0; i < 300; i++) {
        char b[16];
        snprintf(b, sizeof b, "N%04d", i);
        add_player(t, b, i);
    }
    tb_close(t);
    ASSERT_EQ(tb_reindex_file(base.c_str()), 0);
}

}  // namespace

TEST(Damage, CrashBetweenRecordAndIndexIsFoundAndMended) {
    reset_engine();
    scratch s;
    std::string base = s.path("players");
    make_players(base);
    tb_table* t = open_ok(base);
    add_player(t, "Before", 1);
    tb_close(t);
    pid_t p = fork();
    if (p == 0) {
        reset_engine();
        tb_table* c = tb_open(base.c_str());
        tbi::after_record_hook = [] { _exit(0); };   // dies with the record written, no keys
        add_player(c, "Lost", 2);
        _exit(1);
    }
    int st = 0;
    waitpid(p, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    auto faults = check(base);
    ASSERT_EQ(faults.size(), 2u);   // both tags lack the newest key
    EXPECT_NE(faults[0].find("players.cdx: tag P_NAME: 1 key(s) missing, the first record 2 (key 'Lost')"), std::string::npos) << faults[0];
    ASSERT_EQ(tb_reindex_file(base.c_str()), 0);
    EXPECT_TRUE(check(base).empty());
    t = open_ok(base);
    tb_select(t, tb_tag_get(t, "p_name"));
    EXPECT_EQ(tb_seek(t, "Lost"), 0);
    EXPECT_EQ(tb_recno(t), 2);
}

TEST(Damage, CorruptTablesFailToOpenNamingTheFault) {
    struct { const char* what; long off; uint32_t v; int width; const char* text; } cases[] = {
        {"header length beyond the file", 8, 60000, 2, "header length 60000"},
        {"record length against the fields", 10, 30, 2, "record length 30 does not match the fields (26)"},
        {"a field of width 0", 32 + 16, 0, 1, "field descriptor 1 is damaged"},
    };
    for (auto& c : cases) {
        reset_engine();
        scratch s;
        make_players(s.path("players"));
        std::string f = s.path("players.dbf");
        if (c.width == 4) poke32(f, c.off, c.v);
        else if (c.width == 2) poke(f, c.off, {uint8_t(c.v), uint8_t(c.v >> 8)});
        else poke(f, c.off, {uint8_t(c.v)});
        EXPECT_EQ(tb_open(s.path("players").c_str()), nullptr) << c.what;
        EXPECT_EQ(tb_error(), TB_ERR_OPEN) << c.what;
        std::string msg = tb_error_text();
        EXPECT_NE(msg.find("players.dbf"), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.text), std::string::npos) << c.what << ": " << msg;
    }
    reset_engine();
    scratch s;
    make_players(s.path("players"));
    std::filesystem::resize_file(s.path("players.dbf"), 20);
    EXPECT_EQ(tb_open(s.path("players").c_str()), nullptr);
    EXPECT_NE(std::string(tb_error_text()).find("too short"), std::string::npos);
}

// A power loss can keep an append's new record count and lose the record itself: the count then
// reaches past the end of the file, or the last records were never written (zeros, or the end
// mark of the append before). The table opens and reads what it holds; past the end nothing is
// written. The check names it; the reindex makes the table end at its last written record, and
// marks deleted a never-written one that a later append left inside the table.
TEST(Damage, AppendsLostToAPowerLossAreFoundAndMended) {
    struct { const char* what; int extra; uint8_t fill; uint32_t count; const char* named; bool append; long after; } cases[] = {
        {"count past the end", 0, 0, 303, "record count 303 reaches beyond the end of the file, which holds 300", false, 300},
        {"records never written, then an append", 2, 0x00, 302, "record 301 has deletion flag byte 0", true, 303},
        {"the end mark where a record should be", 1, 0x1A, 301, "record 301 has deletion flag byte 26", true, 302},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_engine();
        scratch s;
        std::string base = s.path("players");
        make_filled(base);
        const std::string f = s.path("players.dbf");
        const uintmax_t size = std::filesystem::file_size(f);
        if (c.extra) {
            std::vector<uint8_t> slot(size_t(26 * c.extra), 0);   // 26-byte records, over the end mark
            slot[0] = c.fill;
            int fd = open(f.c_str(), O_WRONLY);
            ASSERT_EQ(pwrite(fd, slot.data(), slot.size(), off_t(size - 1)), ssize_t(slot.size()));
            close(fd);
        }
        poke32(f, 4, c.count);
        tb_table* t = open_ok(base);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(tb_reccount(t), 300 + c.extra);
        tb_select(t, tb_tag_get(t, "p_name"));
        EXPECT_EQ(tb_seek(t, "N0299"), 0);
        std::vector<std::string> named = check(base);
        bool found = false;
        for (const std::string& n : named) found = found || n.find(c.named) != std::string::npos;
        EXPECT_TRUE(found) << (named.empty() ? "nothing named" : named.front());
        ASSERT_EQ(tb_append_start(t), 0);
        tb_blank(t);
        fld_assign(tb_field_get(t, "p_name"), "Later");
        if (c.append) EXPECT_EQ(tb_append(t), 0) << tb_error_text();
        else EXPECT_LT(tb_append(t), 0) << "an append past the end of the file";
        tb_close(t);
        reset_engine();
        ASSERT_EQ(tb_reindex_file(base.c_str()), 0) << tb_error_text();
        EXPECT_EQ(check(base), std::vector<std::string>{});
        t = open_ok(base);
        EXPECT_EQ(tb_reccount(t), c.after);
        for (long r = 301; r < c.after; r++) {
            tb_go(t, r);
            EXPECT_TRUE(tb_deleted(t)) << r;
        }
        add_player(t, "After", 1);
        tb_close(t);
        EXPECT_EQ(check(base), std::vector<std::string>{});
    }
}

TEST(Damage, CorruptIndexIsReportedAndNeverWritten) {
    struct { const char* what; long off; uint32_t v; bool at_open; const char* text; } cases[] = {
        {"root out of range", 0x600, 0x7FFFFE00, false, "page pointer out of range"},
        {"right sibling loops back", 0xC08, 0xA00, false, "sibling chain out of order"},
        {"key count beyond a page", 0xA02, 400, false, "more than a page holds"},
        {"tag header out of range", 0, 0, true, "out of range"},
        {"directory root unaligned", 0, 0x401, true, "page pointer out of range"},
    };
    for (auto& c : cases) {
        reset_engine();
        scratch s;
        std::string base = s.path("players");
        make_filled(base);
        std::string cdx = s.path("players.cdx");
        if (std::string(c.what) == "tag header out of range") {
            // The directory leaf's first entry (P_NAME) names its header: point it off the file.
            std::string img = slurp(cdx);
            uint8_t n = uint8_t(img[0x400 + 23]);
            uint32_t v = 0;
            for (int b = n - 1; b >= 0; b--) v = v << 8 | uint8_t(img[0x400 + 24 + b]);
            int rb = uint8_t(img[0x400 + 20]);
            uint32_t mask = (1u << rb) - 1;
            v = (v & ~mask) | (0x7FFE00 & mask);
            for (int b = 0; b < n; b++) poke(cdx, 0x400 + 24 + b, {uint8_t(v >> (8 * b))});
        } else if (c.off == 0xA02) {
            poke(cdx, c.off, {uint8_t(c.v), uint8_t(c.v >> 8)});
        } else {
            poke32(cdx, c.off, c.v);
        }
        std::string dbf_before = slurp(s.path("players.dbf")), cdx_before = slurp(cdx);
        tb_table* t = tb_open(base.c_str());
        if (c.at_open) {
            EXPECT_EQ(t, nullptr) << c.what;
            EXPECT_EQ(tb_error(), TB_ERR_OPEN);
        } else {
            ASSERT_NE(t, nullptr) << c.what << ": " << tb_error_text();
            tb_select(t, tb_tag_get(t, "p_name"));
            int rc = tb_top(t);
            int guard = 0;
            while (rc == 0 && !tb_eof(t) && guard++ < 1000) rc = tb_skip(t, 1);
            EXPECT_LT(rc, 0) << c.what;
            EXPECT_EQ(tb_error(), TB_ERR_CORRUPT) << c.what;
        }
        std::string msg = tb_error_text();
        if (t) {
            // Nothing more is written, even after the error is cleared.
            tb_error_clear();
            tb_append_start(t);
            fld_assign(tb_field_get(t, "p_name"), "After");
            EXPECT_LT(tb_append(t), 0) << c.what;
            tb_close(t);
        }
        EXPECT_NE(msg.find("players.cdx"), std::string::npos) << c.what << ": " << msg;
        EXPECT_NE(msg.find(c.text), std::string::npos) << c.what << ": " << msg;
        EXPECT_EQ(slurp(s.path("players.dbf")), dbf_before) << c.what;
        EXPECT_EQ(slurp(cdx), cdx_before) << c.what;
        EXPECT_FALSE(check(base).empty()) << c.what;
    }
}

// A wrong root mark does not disturb a walk, but the changes lean on it: a split at a top page
// without it would look for a parent that is not there. The append that meets it fails, the
// index is left as it was, and the check names the mark.
TEST(Damage, WrongRootMarkStopsTheChangeThatMeetsIt) {
    struct { const char* what; bool on_root; } cases[] = {
        {"root page without the mark", true},
        {"first leaf with the mark", false},
    };
    for (auto& c : cases) {
        reset_engine();
        scratch s;
        std::string base = s.path("players");
        make_filled(base);
        std::string cdx = s.path("players.cdx");
        std::string img = slurp(cdx);
        uint32_t root = 0;
        for (int b = 3; b >= 0; b--) root = root << 8 | uint8_t(img[0x600 + b]);
        ASSERT_NE(root, 0xA00u) << "the tag must be more than one leaf";
        if (c.on_root) poke(cdx, long(root), {0, 0});         // interior, no root mark
        else poke(cdx, 0xA00, {3, 0});                       // leaf with the root mark
        std::string cdx_before = slurp(cdx);
        tb_table* t = open_ok(base);
        // "After" sorts before every N0000..N0299, so its key goes down to the first leaf.
        tb_append_start(t);
        fld_assign(tb_field_get(t, "p_name"), "After");
        EXPECT_LT(tb_append(t), 0) << c.what;
        EXPECT_EQ(tb_error(), TB_ERR_CORRUPT) << c.what;
        EXPECT_NE(std::string(tb_error_text()).find("root mark is wrong"), std::string::npos)
            << c.what << ": " << tb_error_text();
        tb_close(t);
        EXPECT_EQ(slurp(cdx), cdx_before) << c.what;
        std::string faults;
        for (auto& f : check(base)) faults += f + "\n";
        EXPECT_NE(faults.find("root mark is wrong"), std::string::npos) << c.what << ": " << faults;
        // The record reached the table before its keys, as every append's does: a reindex
        // builds the index anew with it.
        reset_engine();
        ASSERT_EQ(tb_reindex_file(base.c_str()), 0) << c.what << ": " << tb_error_text();
        EXPECT_TRUE(check(base).empty()) << c.what;
        t = open_ok(base);
        tb_select(t, tb_tag_get(t, "p_name"));
        EXPECT_EQ(tb_seek(t, "After"), 0) << c.what;
        EXPECT_EQ(tb_reccount(t), 301) << c.what;
        tb_close(t);
    }
}

// A free list that names a page of the tree: the split that would take that page for its new
// half stops instead of writing one node over another.
TEST(Damage, FreeListNamingAPageInUseStopsTheSplit) {
    reset_engine();
    scratch s;
    std::string base = s.path("players");
    make_filled(base);
    std::string cdx = s.path("players.cdx");
    poke32(cdx, 4, 0xA00);   // the file header's free-list head: the first leaf of P_NAME
    std::string cdx_before = slurp(cdx);
    tb_table* t = open_ok(base);
    // The reindex filled the leaves: a few more names at the front split the first leaf.
    int rc = 0;
    for (int i = 0; i < 40 && rc == 0; i++) {
        char b[16];
        snprintf(b, sizeof b, "A%03d", i);
        tb_append_start(t);
        fld_assign(tb_field_get(t, "p_name"), b);
        rc = tb_append(t);
    }
    EXPECT_EQ(rc, TB_ERR_CORRUPT);
    EXPECT_NE(std::string(tb_error_text()).find("free list names a page in use"),
              std::string::npos) << tb_error_text();
    tb_close(t);
    reset_engine();
    ASSERT_EQ(tb_reindex_file(base.c_str()), 0) << tb_error_text();
    EXPECT_TRUE(check(base).empty());
}

// Another program cuts the table or its index short in place while it is open (a copy over it,
// a careless truncate): whatever the cut took is found by the read that meets it, which fails
// with the damaged-table error naming the file, never a fault; nothing is written after it.
TEST(Damage, FilesCutShortWhileOpenFailWithoutAFault) {
    struct cut { const char* file; long size; };   // size < 0: that many bytes into the records
    const long half_record = -1;
    const cut cuts[] = {
        {"players.cdx", 0},
        {"players.cdx", 512},              // inside the directory's header
        {"players.cdx", 0xA00 + 256},      // inside the first leaf of P_NAME
        {"players.dbf", 0},
        {"players.dbf", half_record},      // half way through record 1
        {"players.dbf", -150},             // half way through the table
    };
    for (const cut& c : cuts) {
        SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.size));
        reset_engine();
        scratch s;
        std::string base = s.path("players");
        make_filled(base);
        tb_table* t = open_ok(base);
        tb_select(t, tb_tag_get(t, "p_name"));
        ASSERT_EQ(tb_seek(t, "N0100"), 0);
        const uintmax_t hlen = 32 + 32 * 3 + 1, reclen = 1 + 12 + 10 + 3;   // as make_players lays it
        uintmax_t size = c.size >= 0 ? uintmax_t(c.size)
                         : c.size == half_record ? hlen + reclen / 2 : hlen + uintmax_t(-c.size) * reclen + reclen / 2;
        std::filesystem::resize_file(s.path(c.file), size);
        int rc = tb_top(t);
        for (int i = 0; rc == 0 && !tb_eof(t) && i < 400; i++) rc = tb_skip(t, 1);
        for (long r = 1; rc >= 0 && r <= 300; r++) rc = tb_go(t, r);
        EXPECT_EQ(rc, TB_ERR_CORRUPT);
        EXPECT_NE(std::string(tb_error_text()).find(c.file), std::string::npos) << tb_error_text();
        tb_error_clear();
        tb_append_start(t);
        fld_assign(tb_field_get(t, "p_name"), "Added");
        EXPECT_LT(tb_append(t), 0);
        tb_close(t);
        EXPECT_EQ(std::filesystem::file_size(s.path(c.file)), size) << "written after the cut";
    }
}
