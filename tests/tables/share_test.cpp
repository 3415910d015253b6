// Several processes on one table: appends and updates from eight at once leave every record
// with its last value and an index the check finds whole; exclusive and shared opens exclude
// each other; the counter raised by many processes never gives a number twice; readers that walk
// the pages they hold without the lock answer as the tree stands, beside writers at work.
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

using namespace tt;

namespace {

// Runs body in n children; each exits 0 when body returns true.
void in_children(int n, const std::function<bool(int)>& body) {
    std::vector<pid_t> kids;
    for (int k = 0; k < n; k++) {
        pid_t p = fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            reset_engine();
            _exit(body(k) ? 0 : 1);
        }
        kids.push_back(p);
    }
    for (pid_t p : kids) {
        int st = 0;
        waitpid(p, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
}

std::string key_of(int k, int i) {
    char b[32];
    snprintf(b, sizeof b, "c%d-%04d", k, i);
    return b;
}

}  // namespace

TEST(Sharing, EightProcessesAppendAndUpdate) {
    reset_engine();
    scratch s;
    make_players(s.path("work"));
    const int per = 2000;
    std::string base = s.path("work");
    in_children(8, [&](int k) {
        // A child that fails says why: the parent sees only its exit status.
        auto why = [&](const char* step, int i) {
            fprintf(stderr, "child %d, step %d: %s failed: %s\n", k, i, step, tb_error_text());
            return false;
        };
        tb_table* t = tb_open(base.c_str());
        if (!t) return why("open", 0);
        tb_field* name = tb_field_get(t, "p_name");
        tb_field* score = tb_field_get(t, "p_score");
        tb_field* node = tb_field_get(t, "p_node");
        tb_tag* byname = tb_tag_get(t, "p_name");
        for (int i = 0; i < per; i++) {
            tb_append_start(t);
            tb_blank(t);
            fld_assign(name, key_of(k, i).c_str());
            fld_assign_long(score, -1);
            fld_assign_int(node, int16_t(k));
            if (tb_append(t) != 0) return why("append", i);
            // Update an earlier record of ours, found by its key; the next move writes it.
            tb_select(t, byname);
            if (tb_seek(t, key_of(k, i / 2).c_str()) != 0) return why("seek", i);
            fld_assign_long(score, i);
        }
        return tb_close(t) == 0 || why("close", per);
    });
    auto faults = check(base);
    EXPECT_TRUE(faults.empty()) << faults[0];
    tb_table* t = open_ok(base);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tb_reccount(t), 8 * per);
    tb_select(t, tb_tag_get(t, "p_name"));
    for (int k = 0; k < 8; k++)
        for (int j = 0; j < per; j++) {
            ASSERT_EQ(tb_seek(t, key_of(k, j).c_str()), 0) << key_of(k, j);
            long want = 2 * j + 1 < per ? 2 * j + 1 : 2 * j < per ? 2 * j : -1;
            ASSERT_EQ(fld_long(tb_field_get(t, "p_score")), want) << key_of(k, j);
        }
}

// Every caller's door opens the players table while other nodes append new players: an open
// must never take a table in mid-append for one cut short.
TEST(Sharing, OpensBesideAppendsAlwaysSucceed) {
    reset_engine();
    scratch s;
    std::string base = s.path("players");
    make_players(base);
    std::string done = s.path("appenders-done");
    in_children(6, [&](int k) {
        if (k < 3) {
            tb_table* t = tb_open(base.c_str());
            for (int i = 0; t && i < 1500; i++)
                add_player(t, key_of(k, i).c_str(), i);
            bool ok = t && tb_error() == 0 && tb_close(t) == 0;
            std::ofstream(done + std::to_string(k)) << "done";
            return ok;
        }
        for (int opens = 0;; opens++) {
            bool last = std::filesystem::exists(done + "0") && std::filesystem::exists(done + "1") &&
                        std::filesystem::exists(done + "2");
            tb_table* t = tb_open(base.c_str());
            if (!t) {
                fprintf(stderr, "opener %d, open %d: %s\n", k, opens, tb_error_text());
                return false;
            }
            tb_close(t);
            if (last) return true;
        }
    });
    EXPECT_TRUE(check(base).empty());
}

TEST(Sharing, ExclusiveAndSharedOpensExcludeEachOther) {
    reset_engine();
    scratch s;
    make_players(s.path("players"));
    std::string base = s.path("players");
    const tb_open_options alone{.exclusive = 1};
    tb_table* shared = open_ok(base);
    EXPECT_EQ(tb_open_with(base.c_str(), alone), nullptr);
    EXPECT_EQ(tb_error(), TB_ERR_OPEN);
    tb_error_clear();
    tb_close(shared);
    tb_table* excl = open_ok(base, alone);
    ASSERT_NE(excl, nullptr);
    // Another process cannot open it, shared or exclusive, while it is held.
    in_children(1, [&](int) {
        bool refused = tb_open(base.c_str()) == nullptr && tb_error() == TB_ERR_OPEN;
        tb_error_clear();
        return refused && tb_open_with(base.c_str(), alone) == nullptr;
    });
    add_player(excl, "Packer", 1);
    ASSERT_EQ(tb_pack(excl), 0);
    // The packed table is still held: the rename did not open a gap.
    in_children(1, [&](int) { return tb_open(base.c_str()) == nullptr; });
    tb_close(excl);
    EXPECT_NE(open_ok(base), nullptr);
}

// Each open keeps the options it was given: what an earlier open took (the table to itself) is
// nothing to the next, and a table held for a pack never depends on what an earlier open left.
TEST(Sharing, EachOpenTakesItsOwnOptions) {
    reset_engine();
    scratch s;
    make_players(s.path("players"));
    const std::string base = s.path("players");
    tb_table* before = tb_open_with(base.c_str(), {.exclusive = 1});
    ASSERT_NE(before, nullptr);
    tb_close(before);
    tb_table* shared = tb_open(base.c_str());
    ASSERT_NE(shared, nullptr);
    in_children(1, [&](int) { return tb_open(base.c_str()) != nullptr; });
    EXPECT_EQ(tb_open_with(base.c_str(), {.exclusive = 1, .read_only = 0, .auto_open = 1}), nullptr);
    EXPECT_EQ(tb_error(), TB_ERR_OPEN);
    tb_error_clear();
    tb_close(shared);

    tb_table* reader = tb_open_with(base.c_str(), {.exclusive = 0, .read_only = 1, .auto_open = 1});
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(tb_append_start(reader) == 0 && tb_append(reader) == 0) << "a read-only open wrote";
    tb_error_clear();
    tb_close(reader);

    tb_table* bare = tb_open_with(base.c_str(), {.exclusive = 0, .read_only = 1, .auto_open = 0});
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(tb_tag_get(bare, "p_name"), nullptr) << "no index without auto_open";
    tb_error_clear();
    tb_close(bare);
}

TEST(Sharing, CounterRaisedByManyProcessesIsUnique) {
    reset_engine();
    scratch s;
    tb_field_def f[] = {{"m_flag10a", 'N', 10, 0}};
    std::string base = s.path("maint");
    ASSERT_EQ(tb_create(base.c_str(), f, 1, nullptr, 0), 0);
    tb_table* t = open_ok(base);
    tb_append_start(t);
    fld_assign_long(tb_field_get(t, "m_flag10a"), 0);
    ASSERT_EQ(tb_append(t), 0);
    tb_close(t);
    const int per = 300;
    in_children(6, [&](int k) {
        std::ofstream out(s.path("got" + std::to_string(k)));
        for (int i = 0; i < per; i++) {
            tb_table* m = tb_open(base.c_str());   // opened for each use, as the game does
            if (!m) return false;
            tb_top(m);
            int32_t v = tb_increment_long(m, tb_field_get(m, "m_flag10a"));
            if (v <= 0 || fld_long(tb_field_get(m, "m_flag10a")) != v) return false;
            out << v << "\n";
            tb_close(m);
        }
        return true;
    });
    std::set<long> seen;
    for (int k = 0; k < 6; k++) {
        std::ifstream in(s.path("got" + std::to_string(k)));
        for (long v; in >> v;) EXPECT_TRUE(seen.insert(v).second) << v;
    }
    EXPECT_EQ(seen.size(), size_t(6 * per));
    t = open_ok(base);
    EXPECT_EQ(fld_long(tb_field_get(t, "m_flag10a")), 6 * per);
}

TEST(Sharing, LimitedLockAttemptsGiveUpCleanly) {
    reset_engine();
    scratch s;
    std::string base = s.path("players");
    make_players(base);
    tb_table* t = open_ok(base, {.lock_attempts = 3});
    add_player(t, "Held", 1);
    // Another open holds record 1's lock, as a writer in the middle of its update would.
    int fd = open((base + ".dbf").c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFE - 1;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    tb_go(t, 1);
    fld_assign_long(tb_field_get(t, "p_score"), 2);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(tb_flush(t), TB_ERR_LOCK);
    // The open's own three tries, not the minute an open left at the default waits.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_NE(std::string(tb_error_text()).find("record 1: held by a write lock of another open"),
              std::string::npos) << tb_error_text();
    // A classic lock names its process.
    close(fd);
    fd = open((base + ".dbf").c_str(), O_RDWR);
    fl.l_type = F_RDLCK;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    tb_error_clear();
    fld_assign_long(tb_field_get(t, "p_score"), 2);
    EXPECT_EQ(tb_flush(t), TB_ERR_LOCK);
    EXPECT_NE(std::string(tb_error_text()).find("held by a read lock of process " + std::to_string(getpid())),
              std::string::npos) << tb_error_text();
    close(fd);   // the holder lets go: the next change goes through
    tb_error_clear();
    fld_assign_long(tb_field_get(t, "p_score"), 3);
    EXPECT_EQ(tb_flush(t), 0);
    tb_go(t, 1);
    EXPECT_EQ(fld_long(tb_field_get(t, "p_score")), 3);
}

// A walk over pages read earlier takes no lock: a writer holding the index's lock part way
// through its update (its pages half written, here every page overwritten) neither holds up a
// seek, a top or a skip nor leaks into their answers, which are those of the tree as committed.
// Once the writer raises the counter, the walk goes under the lock and waits for the writer; a
// reader that then reads the pages it left finds them damaged rather than answering from them.
TEST(Sharing, WalksOnPagesHeldWaitForNoWriterAndReadNoneOfItsPages) {
    reset_engine();
    scratch s;
    std::string base = s.path("players");
    make_players(base);
    tb_table* t = open_ok(base, {.lock_attempts = 1});
    const char* names[] = {"Bob", "Alice", "Zed", "Abner", "Carl"};
    for (int i = 0; i < 5; i++) add_player(t, names[i], 10 * i);
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "Carl"), 0);   // the pages read under the lock, and held

    int fd = open((base + ".cdx").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFE;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    const off_t size = lseek(fd, 0, SEEK_END);
    std::vector<uint8_t> junk(size_t(size - 1024), 0xFF);
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 1024), ssize_t(junk.size()));

    struct { const char* key; long recno; } seeks[] = {{"Bob", 1}, {"Zed", 3}, {"B", 1}, {"Ca", 5}};
    for (auto& c : seeks) {
        EXPECT_EQ(tb_seek(t, c.key), 0) << c.key << ": " << tb_error_text();
        EXPECT_EQ(tb_recno(t), c.recno) << c.key;
    }
    EXPECT_EQ(walk(t), (std::vector<std::string>{"Abner:30", "Alice:10", "Bob:0", "Carl:40", "Zed:20"}));
    EXPECT_EQ(tb_error(), 0) << tb_error_text();

    uint8_t counter[4];
    ASSERT_EQ(pread(fd, counter, 4, 8), 4);
    counter[3]++;
    ASSERT_EQ(pwrite(fd, counter, 4, 8), 4);
    EXPECT_EQ(tb_seek(t, "Bob"), TB_ERR_LOCK);
    tb_error_clear();
    close(fd);   // the writer gone, its pages as it left them
    EXPECT_EQ(tb_seek(t, "Bob"), TB_ERR_CORRUPT);
    EXPECT_TRUE(tb_eof(t));
}

// A seek that must read a leaf after another open changed the tree finds it by the tree as it
// now stands: the leaf its held pages lead to was emptied, given up and taken again for keys at
// the other end of the tag.
TEST(Sharing, ASeekAfterAnotherOpensChangeDescendsTheNewTree) {
    reset_engine();
    scratch s;
    std::string base = s.path("players");
    make_players(base);
    tb_table* t = open_ok(base);
    auto name = [](const char* prefix, int i) {
        char b[16];
        snprintf(b, sizeof b, "%s%04d", prefix, i);
        return std::string(b);
    };
    for (int i = 0; i < 400; i++) add_player(t, name("n-", i).c_str(), i);
    tb_close(t);
    t = open_ok(base);
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "n-0001"), 0);   // holds the top of the tree and the first leaf only

    tb_table* other = open_ok(base);
    tb_field* nm = tb_field_get(other, "p_name");
    for (int i = 140; i < 270; i++) {
        if (i == 205) continue;
        ASSERT_EQ(tb_go(other, i + 1), 0);
        fld_assign(nm, name("zz-", i).c_str());
        ASSERT_EQ(tb_flush(other), 0);
    }
    tb_close(other);
    EXPECT_TRUE(check(base).empty());
    ASSERT_EQ(tb_seek(t, "n-0205"), 0) << tb_error_text();
    EXPECT_EQ(tb_recno(t), 206);
    ASSERT_EQ(tb_seek(t, "n-0150"), 2);
    EXPECT_EQ(tb_recno(t), 206);
}

// Readers beside writers that keep moving keys across the tree: a seek for a name nobody changes
// always finds its record, and every walk, one look at a time, meets each of those names once
// and in order, whatever moved around them meanwhile.
TEST(Sharing, ReadersBesideMovingKeysAlwaysFindTheKeysThatStay) {
    reset_engine();
    scratch s;
    std::string base = s.path("players");
    make_players(base);
    tb_table* t = open_ok(base);
    const int stay = 300, moving = 600;
    auto name = [](const char* prefix, int i) {
        char b[16];
        snprintf(b, sizeof b, "%s%04d", prefix, i);
        return std::string(b);
    };
    for (int i = 0; i < stay + moving; i++)   // records 1..300 stay, the rest move
        add_player(t, (i < stay ? name("f-", i) : name("a-", i)).c_str(), i);
    tb_close(t);

    std::vector<pid_t> writers;
    for (int k = 0; k < 2; k++) {
        pid_t p = fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            reset_engine();
            tb_table* w = tb_open(base.c_str());
            if (!w) _exit(2);
            tb_field* nm = tb_field_get(w, "p_name");
            for (int round = 0; round < 30; round++)
                for (int i = stay + k; i < stay + moving; i += 2) {
                    if (tb_go(w, i + 1) != 0) _exit(3);
                    fld_assign(nm, name(round % 2 ? "a-" : "z-", i).c_str());
                    if (tb_flush(w) != 0) _exit(4);
                }
            _exit(tb_close(w) == 0 ? 0 : 5);
        }
        writers.push_back(p);
    }

    t = open_ok(base);
    tb_field* nm = tb_field_get(t, "p_name");
    tb_select(t, tb_tag_get(t, "p_name"));
    int walks = 0;
    auto all_done = [&] {
        for (pid_t& p : writers) {
            int st = 0;
            if (p > 0 && waitpid(p, &st, WNOHANG) == p) {
                EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
                p = 0;
            }
        }
        return std::all_of(writers.begin(), writers.end(), [](pid_t p) { return p == 0; });
    };
    for (int pass = 0; !all_done() || pass < 2; pass++) {
        for (int i = pass % 7; i < stay; i += 7) {
            ASSERT_EQ(tb_seek(t, name("f-", i).c_str()), 0) << name("f-", i) << ": " << tb_error_text();
            ASSERT_EQ(tb_recno(t), i + 1);
            ASSERT_EQ(std::string(fld_str(nm)), name("f-", i) + "      ");
        }
        long last_rec = 0, steps = 0;
        int next_stay = 0;
        for (tb_top(t); !tb_eof(t); tb_skip(t, 1)) {
            if (steps++ % 16 == 0) tb_look_ahead(t, 16, nullptr);
            ASSERT_LT(steps, 3 * (stay + moving));
            if (tb_recno(t) <= stay) {   // a record that stays: its own name, the next one due
                ASSERT_EQ(std::string(fld_str(nm)), name("f-", next_stay) + "      ");
                ASSERT_EQ(tb_recno(t), next_stay + 1);
                next_stay++;
            }
            last_rec = tb_recno(t);
        }
        ASSERT_EQ(next_stay, stay) << "after record " << last_rec;
        ASSERT_EQ(tb_error(), 0) << tb_error_text();
        walks++;
    }
    EXPECT_GE(walks, 2);
    EXPECT_TRUE(check(base).empty());
}

// The hold of a record for a node: a second open sees which node holds it; the hold ends with
// the open that took it; the gate is given up after its wait with what held it; and no lock
// another program took over the holds (a read lock of any range, a write lock not shaped as a
// hold) is ever reported as a node.
TEST(Sharing, RecordHoldsNameTheirNodeAndNothingElseIsANode) {
    reset_engine();
    scratch s;
    std::string base = s.path("players");
    make_players(base);
    tb_table* door = open_ok(base);
    add_player(door, "Held", 1);
    add_player(door, "Free", 2);
    tb_table* other = open_ok(base);
    tb_holder who{};

    EXPECT_EQ(tb_hold_record(door, 1, 7, 100, &who), TB_HOLD_TAKEN);
    EXPECT_EQ(tb_holder_of(other, 1, &who), 1);
    EXPECT_EQ(who.node, 7);
    EXPECT_EQ(tb_hold_record(other, 1, 8, 100, &who), TB_HOLD_BUSY);
    EXPECT_EQ(who.node, 7);
    EXPECT_EQ(tb_holder_of(other, 2, &who), 0);
    // A record looked up again under another number: the old hold goes.
    EXPECT_EQ(tb_hold_record(door, 2, 7, 100, &who), TB_HOLD_TAKEN);
    EXPECT_EQ(tb_holder_of(other, 1, &who), 0);
    tb_close(door);
    EXPECT_EQ(tb_holder_of(other, 2, &who), 0) << "the hold ends with its open";

    // Gates nest within one open; another open gives up after its wait, told what held it.
    ASSERT_EQ(tb_gate(other, 0, &who), 0);
    ASSERT_EQ(tb_gate(other, 0, &who), 0);
    tb_ungate(other);
    tb_table* late = open_ok(base);
    EXPECT_EQ(tb_gate(late, 50, &who), TB_ERR_LOCK);
    EXPECT_EQ(who.write, 1);
    tb_ungate(other);
    EXPECT_EQ(tb_gate(late, 50, &who), 0);
    tb_ungate(late);

    const off_t holds = off_t(1) << 40;
    const struct {
        const char* what;
        short type;
        off_t start, len;
        int holder_of;   // what tb_holder_of says of record 1
    } foreign[] = {
        {"read lock on the record's hold", F_RDLCK, holds + 32768, 32768, 0},
        {"read lock over every hold", F_RDLCK, holds, 0, 0},
        {"write lock over every hold", F_WRLCK, holds, 0, 1},
        {"read lock on the gate", F_RDLCK, holds - 1, 1, 0},
    };
    for (const auto& f : foreign) {
        SCOPED_TRACE(f.what);
        const int fd = open((base + ".dbf").c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = f.type;
        fl.l_whence = SEEK_SET;
        fl.l_start = f.start;
        fl.l_len = f.len;
        ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);   // a classic lock: the process is named
        const pid_t me = getpid();
        in_children(1, [&](int) {
            tb_table* t = open_ok(base);
            tb_holder w{};
            const int seen = tb_holder_of(t, 1, &w);
            const int rc = tb_hold_record(t, 1, 3, 50, &w);
            return seen == f.holder_of && rc == TB_ERR_LOCK && w.node == -1 && w.pid == me;
        });
        close(fd);
    }
    tb_close(other);
    tb_close(late);
}

// The engine's new tables are for the owner and the game directory's group only.
TEST(Sharing, NewTablesAreReadableByTheirOwnerAndGroupOnly) {
    reset_engine();
    scratch s;
    const mode_t old = umask(002);
    make_players(s.path("players"));
    umask(old);
    for (const char* n : {"players.dbf", "players.cdx"}) {
        struct stat st;
        ASSERT_EQ(stat(s.path(n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << n;
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory another group";
    scratch g;
    ASSERT_EQ(chown(g.dir.c_str(), 0, 65534), 0);
    make_players(g.path("players"));
    for (const char* n : {"players.dbf", "players.cdx"}) {
        struct stat st;
        ASSERT_EQ(stat(g.path(n).c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 65534u) << n;
    }
}
