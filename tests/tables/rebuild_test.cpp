// The files a pack and a reindex build beside a table: never opened through a link planted in
// the game directory, never left behind, and handed over with the owner, group and mode of the
// files they replace (or, where that cannot be done, said so).
#include "support.h"
#include "tables/internal.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

// The sanitizers' allocators end the program where the plain one throws std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TW_ALLOCATOR_ENDS_PROGRAM 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TW_ALLOCATOR_ENDS_PROGRAM 1
#endif
#endif

namespace tbi { extern size_t rebuild_budget, rebuild_threads_from, merge_thread_from, pack_piece_bytes; }

using namespace tt;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A players table of 20 records, two of them marked deleted.
void make_table(const std::string& base) {
    make_players(base);
    tb_table* t = open_ok(base);
    // Appended, not "P" + std::to_string(i): g++ 12 -O3 warns falsely (-Wrestrict) on that.
    for (int i = 0; i < 20; i++)
        add_player(t, std::string("P").append(std::to_string(i)).c_str(), i);
    tb_go(t, 3);
    tb_delete(t);
    tb_go(t, 7);
    tb_delete(t);
    tb_close(t);
}

// A players table of 3,000 records appended in a shuffled order of names, every fifth from the
// second marked deleted: large enough for a rebuild's threads once a test lowers their
// thresholds. Scores run from 0, taken modulo score_mod.
void make_shuffled_table(const std::string& base, int score_mod) {
    make_players(base);
    tb_table* t = open_ok(base);
    for (int i = 0; i < 3000; i++)
        add_player(t, std::string("P").append(std::to_string(i * 7919 % 3000)).c_str(), i % score_mod);
    for (long r = 2; r <= 3000; r += 5) {
        tb_go(t, r);
        tb_delete(t);
    }
    tb_close(t);
}

int pack_file(const std::string& base) {
    tb_table* t = tb_open_with(base.c_str(), {.exclusive = 1});
    if (!t) return TB_ERR_OPEN;
    int rc = tb_pack(t);
    tb_close(t);
    return rc;
}

struct rebuild {
    const char* what;
    int (*run)(const std::string& base);
};
const rebuild kRebuilds[] = {
    {"pack", pack_file},
    {"reindex", [](const std::string& base) { return tb_reindex_file(base.c_str()); }},
};

// Files in dir other than the table's own two.
std::vector<std::string> strays(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n != "players.dbf" && n != "players.cdx" && n != "victim") out.push_back(n);
    }
    return out;
}

}  // namespace

// Links at the names the files beside a table once had, and at every name of that shape the
// engine might pick, lead to a file outside; a pack and a reindex must leave it untouched.
TEST(Rebuild, LinksPlantedBesideTheTableAreNeverFollowed) {
    for (const rebuild& r : kRebuilds) {
        SCOPED_TRACE(r.what);
        reset_engine();
        scratch s;
        const std::string base = s.path("players");
        make_table(base);
        {
            std::ofstream(s.path("victim")) << "precious";
        }
        for (const char* n : {"players.dbf.new", "players.cdx.new"})
            fs::create_symlink(s.path("victim"), s.path(n));
        ASSERT_EQ(r.run(base), 0) << tb_error_text();
        EXPECT_EQ(slurp(s.path("victim")), "precious");
        EXPECT_TRUE(fs::is_symlink(s.path("players.dbf.new")));
        fs::remove(s.path("players.dbf.new"));
        fs::remove(s.path("players.cdx.new"));
        EXPECT_EQ(strays(s.dir), std::vector<std::string>{});
        EXPECT_EQ(check(base), std::vector<std::string>{});
    }
}

// Run by root (the nightly maintenance) on tables that belong to the BBS's user, the new files
// belong to that user too, with the same mode; run by a user who cannot give the files away, the
// rebuild still happens and the report says whose the files now are.
TEST(Rebuild, NewFilesKeepOwnerGroupAndModeOrSaySo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    const uid_t other = 65534;
    for (const rebuild& r : kRebuilds) {
        SCOPED_TRACE(r.what);
        reset_engine();
        scratch s;
        const std::string base = s.path("players");
        make_table(base);
        for (const char* n : {"players.dbf", "players.cdx"}) {
            ASSERT_EQ(chown(s.path(n).c_str(), other, other), 0);
            ASSERT_EQ(chmod(s.path(n).c_str(), 0640), 0);
        }
        ASSERT_EQ(r.run(base), 0) << tb_error_text();
        for (const char* n : {"players.dbf", "players.cdx"}) {
            struct stat st;
            ASSERT_EQ(stat(s.path(n).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, other) << n;
            EXPECT_EQ(st.st_gid, other) << n;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << n;
        }
        EXPECT_TRUE(reports.empty()) << reports.front();

        // Back to root's files, rebuilt by the other user in a directory it may write.
        for (const char* n : {"players.dbf", "players.cdx"}) {
            ASSERT_EQ(chown(s.path(n).c_str(), 0, 0), 0);
            ASSERT_EQ(chmod(s.path(n).c_str(), 0666), 0);
        }
        ASSERT_EQ(chmod(s.dir.c_str(), 0777), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setgid(other) != 0 || setuid(other) != 0) _exit(3);
            reset_engine();
            if (r.run(base) != 0) _exit(1);
            bool said = false;
            for (const std::string& m : reports)
                said = said || m.find("cannot keep owner 0 and group 0") != std::string::npos;
            _exit(said ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the rebuild failed, 2: nothing said";
        struct stat st;
        ASSERT_EQ(stat(s.path("players.cdx").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
    }
}

// Keys are held without their trailing blanks and sorted in runs by several threads: names that
// share their first eight bytes, end in a byte below or above the blank, fill the whole field or
// repeat come out in the order of their whole bytes and record numbers, and the index is byte
// for byte the same whether one thread or several took the keys, in memory or in runs on disk,
// merged whole or in key ranges whose leaves are laid out apart and joined.
TEST(Rebuild, KeysSortTheSameWhateverTheThreadsAndTheMemory) {
    reset_engine();
    scratch s;
    const std::string ref = s.path("players");
    tb_field_def f[] = {{"p_name", 'C', 35, 0}, {"p_score", 'N', 10, 0}, {"p_node", 'N', 3, 0}};
    tb_tag_def g[] = {{"p_name", "p_name", 0}, {"p_score", "p_score", 1}};
    ASSERT_EQ(tb_create(ref.c_str(), f, 3, g, 2), 0) << tb_error_text();
    tb_table* t = open_ok(ref);
    const char* stems[] = {"Amanda F", "Amanda", "Amanda Fenley", "Amanda  F", "Amanda F\x01", "Amanda F!",
                           "McAmanda", "Rider of the Long Trail and Beyond"};
    std::vector<std::pair<std::string, long>> want;   // whole 35-byte key, record number
    long recno = 0;
    for (int i = 0; i < 3000; i++) {
        std::string name = stems[(i * 7) % 8];
        if (i % 5) name += char('a' + (i * 13) % 26);
        if (i % 3 == 0) name.append(" ").append(std::to_string((i * 7919) % 400));
        name = name.substr(0, 35);
        add_player(t, name.c_str(), i % 17);
        want.push_back({(name + std::string(35 - name.size(), ' ')), ++recno});
    }
    for (long r = 4; r <= 3000; r += 9) {
        tb_go(t, r);
        tb_delete(t);
    }
    tb_close(t);

    const size_t budget = tbi::rebuild_budget, from = tbi::rebuild_threads_from, merge = tbi::merge_thread_from,
                 piece = tbi::pack_piece_bytes;
    // The table is one piece of a pack's copy at the usual size; 500 bytes make 300 pieces of
    // ten records, copied by the threads at once, some without a deleted record.
    const struct { const char* what; size_t budget, from, merge, piece; } ways[] = {
        {"one thread, in memory", budget, from, merge, piece},
        {"one thread, runs on disk, copied in pieces", 4096, from, merge, 500},
        {"threads, in memory, merged in key ranges, copied in pieces", budget, 1, 0, 500},
        {"threads, runs on disk, merged in key ranges", 4096, 1, 0, piece},
    };
    std::string reindexed, packed_cdx, packed_dbf;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        const std::string dir = s.path(std::to_string(&w - ways)), base = dir + "/players";
        fs::create_directories(dir);
        for (const char* n : {".dbf", ".cdx"}) copy_file(ref + n, base + n);
        tbi::rebuild_budget = w.budget;
        tbi::rebuild_threads_from = w.from;
        tbi::merge_thread_from = w.merge;
        tbi::pack_piece_bytes = w.piece;
        EXPECT_EQ(tb_reindex_file(base.c_str()), 0) << tb_error_text();
        const std::string ri = slurp(base + ".cdx");
        EXPECT_EQ(pack_file(base), 0) << tb_error_text();
        tbi::rebuild_budget = budget;
        tbi::rebuild_threads_from = from;
        tbi::merge_thread_from = merge;
        tbi::pack_piece_bytes = piece;
        if (reindexed.empty()) {
            reindexed = ri;
            packed_cdx = slurp(base + ".cdx");
            packed_dbf = slurp(base + ".dbf");
        }
        EXPECT_TRUE(ri == reindexed);
        EXPECT_TRUE(slurp(base + ".cdx") == packed_cdx);
        EXPECT_TRUE(slurp(base + ".dbf") == packed_dbf);
        EXPECT_EQ(check(base), std::vector<std::string>{});
    }

    // The packed table's name order, against the names sorted here by their bytes.
    std::vector<std::pair<std::string, long>> live;
    for (auto& [key, r] : want)
        if ((r - 4) % 9 != 0 || r < 4) live.push_back({key, long(live.size()) + 1});
    std::sort(live.begin(), live.end());
    t = open_ok(s.path("3/players"));
    tb_select(t, tb_tag_get(t, "p_name"));
    tb_field* name = tb_field_get(t, "p_name");
    size_t i = 0;
    for (tb_top(t); !tb_eof(t) && i < live.size(); tb_skip(t, 1), i++) {
        char b[40];
        fld_ncpy(name, b, sizeof b);
        ASSERT_EQ(std::string(b).substr(0, 35), live[i].first) << "entry " << i;
        ASSERT_EQ(tb_recno(t), live[i].second) << "entry " << i;
    }
    EXPECT_EQ(i, live.size());
    tb_close(t);
}

// A rebuild whose keys do not fit its memory sorts them in runs on disk and merges them, and its
// interior levels pass through a file too: the index it writes is byte for byte the one built in
// memory, and a pack keeps every live record under the same keys.
TEST(Rebuild, KeysThatDoNotFitTheMemoryBuildTheSameIndex) {
    reset_engine();
    scratch s;
    const std::string big = s.path("players"), small = s.path("copy/players");
    fs::create_directories(s.path("copy"));
    make_players(big);
    tb_table* t = open_ok(big);
    for (int i = 0; i < 6000; i++) {
        // Names repeat (equal keys order by record number) and arrive in no order.
        char name[16];
        snprintf(name, sizeof name, "N%05d", (i * 7919) % 2500);
        add_player(t, name, (i * 31) % 1000);
    }
    for (long r = 5; r <= 6000; r += 7) {
        tb_go(t, r);
        tb_delete(t);
    }
    tb_close(t);
    for (const char* n : {"players.dbf", "players.cdx"}) copy_file(s.path(n), s.path(std::string("copy/") + n));

    const size_t saved = tbi::rebuild_budget;
    tbi::rebuild_budget = 4096;
    EXPECT_EQ(tb_reindex_file(small.c_str()), 0) << tb_error_text();
    tbi::rebuild_budget = saved;
    EXPECT_EQ(tb_reindex_file(big.c_str()), 0) << tb_error_text();
    std::string a = slurp(big + ".cdx"), b = slurp(small + ".cdx");
    EXPECT_TRUE(a == b) << "indexes differ: " << a.size() << " and " << b.size() << " bytes";
    EXPECT_EQ(check(small), std::vector<std::string>{});

    tbi::rebuild_budget = 4096;
    EXPECT_EQ(pack_file(small), 0) << tb_error_text();
    tbi::rebuild_budget = saved;
    EXPECT_EQ(pack_file(big), 0) << tb_error_text();
    EXPECT_TRUE(slurp(big + ".cdx") == slurp(small + ".cdx"));
    EXPECT_TRUE(slurp(big + ".dbf") == slurp(small + ".dbf"));
    EXPECT_EQ(check(small), std::vector<std::string>{});
    t = open_ok(small);
    EXPECT_EQ(tb_reccount(t), 6000 - 857);
    tb_select(t, tb_tag_get(t, "p_name"));
    std::vector<std::string> order = walk(t);
    EXPECT_EQ(order.size(), size_t(6000 - 857));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [](const std::string& x, const std::string& y) {
        return x.substr(0, 6) < y.substr(0, 6);
    }));
    tb_close(t);
}

// A pack copied by several threads at once whose writes stop at some point of the packed table
// (here the largest file the process may write; a full disk alike): it fails saying which
// table could not be written and why, leaves no file of its own behind, and the table and its
// index are as they were.
TEST(Rebuild, APackCopiedByThreadsThatCannotWriteSaysWhyAndLeavesNothing) {
    reset_engine();
    scratch s;
    const std::string base = s.path("players");
    make_shuffled_table(base, 3000);
    const std::string dbf = slurp(base + ".dbf"), cdx = slurp(base + ".cdx");
    for (const off_t limit : {off_t(dbf.size() / 3), off_t(dbf.size() / 2)}) {
        SCOPED_TRACE(limit);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{rlim_t(limit), rlim_t(limit)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
            reset_engine();
            tbi::rebuild_threads_from = 1;
            tbi::pack_piece_bytes = 1000;
            if (pack_file(base) != TB_ERR_WRITE) _exit(1);
            const std::string said = tb_error_text();
            _exit(said.find("players.dbf: cannot write the packed table: ") == 0 ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not a write failure, 2: not said so, 3: no limit";
        EXPECT_EQ(strays(s.dir), std::vector<std::string>{});
        EXPECT_TRUE(slurp(base + ".dbf") == dbf);
        EXPECT_TRUE(slurp(base + ".cdx") == cdx);
    }
    EXPECT_EQ(pack_file(base), 0) << tb_error_text();
    EXPECT_EQ(check(base), std::vector<std::string>{});
}

// A key thread that cannot have the memory it asks for (here a budget so large that no
// thread's first batch can be had) fails the pack or reindex with that reason: every thread is
// joined, none is left waiting for a piece or a chunk of the one that failed, nothing of the
// rebuild is left behind, and the table and its index are as they were.
TEST(Rebuild, AKeyThreadWithoutMemoryFailsTheRebuildAndLeavesNothing) {
#ifdef TW_ALLOCATOR_ENDS_PROGRAM
    GTEST_SKIP() << "this build's allocator ends the program instead of throwing";
#endif
    reset_engine();
    scratch s;
    const std::string base = s.path("players");
    make_shuffled_table(base, 3000);
    const std::string dbf = slurp(base + ".dbf"), cdx = slurp(base + ".cdx");
    for (const rebuild& rb : kRebuilds) {
        SCOPED_TRACE(rb.what);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(60);   // a thread left waiting ends the child by SIGALRM
            reset_engine();
            tbi::rebuild_threads_from = 1;
            tbi::pack_piece_bytes = 1000;
            tbi::rebuild_budget = size_t(1) << 56;
            if (rb.run(base) == 0) _exit(1);
            _exit(std::string(tb_error_text()).find(strerror(ENOMEM)) != std::string::npos ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it did not fail, 2: the reason not said";
        EXPECT_EQ(strays(s.dir), std::vector<std::string>{});
        EXPECT_TRUE(slurp(base + ".dbf") == dbf);
        EXPECT_TRUE(slurp(base + ".cdx") == cdx);
    }
    EXPECT_EQ(pack_file(base), 0) << tb_error_text();
    EXPECT_EQ(check(base), std::vector<std::string>{});
}

// A tag's tree, or a range of its leaves, is laid out on a thread of its own: when its writes
// stop there (the largest file the process may write, here between what the index's own writes
// reach and the tag's tree), the reindex fails with that thread's reason, not another's.
TEST(Rebuild, AReindexWhoseTagThreadCannotWriteSaysThatThreadsReason) {
    reset_engine();
    scratch s;
    const std::string base = s.path("players");
    tb_field_def f[] = {{"p_name", 'C', 35, 0}, {"p_node", 'N', 3, 0}};
    tb_tag_def g[] = {{"p_node", "p_node", 0}, {"p_name", "p_name", 0}};   // the small tree first
    ASSERT_EQ(tb_create(base.c_str(), f, 2, g, 2), 0) << tb_error_text();
    tb_table* t = open_ok(base);
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(tb_append_start(t), 0);
        tb_blank(t);
        std::string name;   // letters that share little, so that the name tree stays large
        for (uint32_t k = 0, h = uint32_t(i) * 2654435761u; k < 30; k++, h = h * 1103515245u + 12345u)
            name += char('a' + (h >> 16) % 26);
        fld_assign(tb_field_get(t, "p_name"), name.c_str());
        fld_assign_long(tb_field_get(t, "p_node"), i % 5);
        ASSERT_EQ(tb_append(t), 0) << tb_error_text();
    }
    tb_close(t);
    ASSERT_EQ(tb_reindex_file(base.c_str()), 0) << tb_error_text();
    t = open_ok(base);
    // What the index's own writes reach when the name tag's tree is not had: up to its header.
    const uint64_t own = t->tags[1]->hdr + 1024u, name_tree = t->cdx_size - own;
    tb_close(t);
    ASSERT_GT(name_tree, own + 8192) << "the name tag's tree is to be the larger part";
    const std::string cdx = slurp(base + ".cdx");
    const struct { const char* what; size_t from, merge; } ways[] = {
        {"the tag's tree apart", tbi::rebuild_threads_from, tbi::merge_thread_from},
        {"its key ranges apart too", 1, 0},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(60);
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{rlim_t(own + 4096), rlim_t(own + 4096)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
            reset_engine();
            tbi::rebuild_threads_from = w.from;
            tbi::merge_thread_from = w.merge;
            if (tb_reindex_file(base.c_str()) != TB_ERR_WRITE) _exit(1);
            const std::string said = tb_error_text();
            _exit(said.find("players.cdx: cannot write the rebuilt index: " + std::string(strerror(EFBIG))) == 0 ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not a write failure, 2: not its reason, 3: no limit";
        EXPECT_EQ(strays(s.dir), std::vector<std::string>{});
        EXPECT_TRUE(slurp(base + ".cdx") == cdx);
    }
}

// A machine that gives a rebuild no threads at all (each one's stack cannot be had): every part
// that would have had a thread runs here in turn, and the pack and the reindex write the same
// bytes as with all their threads.
TEST(Rebuild, ARebuildThatCanStartNoThreadWritesTheSameFiles) {
#ifdef TW_ALLOCATOR_ENDS_PROGRAM
    GTEST_SKIP() << "this build's threads are started by the sanitizer's own means";
#endif
    reset_engine();
    scratch s;
    const std::string ref = s.path("players");
    make_shuffled_table(ref, 97);
    std::string files[2][3];   // with threads, without: reindexed .cdx, packed .dbf and .cdx
    for (int without = 0; without < 2; without++) {
        const std::string dir = s.path(std::to_string(without)), base = dir + "/players";
        fs::create_directories(dir);
        for (const char* n : {".dbf", ".cdx"}) copy_file(ref + n, base + n);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(60);
            reset_engine();
            tbi::rebuild_threads_from = 1;
            tbi::merge_thread_from = 0;
            tbi::pack_piece_bytes = 1000;
            tbi::rebuild_budget = 4096;
            pthread_attr_t a;
            pthread_attr_init(&a);
            pthread_attr_setstacksize(&a, size_t(1) << 46);
            if (without && pthread_setattr_default_np(&a) != 0) _exit(3);
            if (without) {
                try {
                    std::thread([] {}).join();
                    _exit(4);   // a thread was still had
                } catch (const std::system_error&) {
                }
            }
            if (tb_reindex_file(base.c_str()) != 0) _exit(1);
            copy_file(base + ".cdx", base + ".reindexed");
            _exit(pack_file(base) == 0 ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "1: reindex failed, 2: pack failed, 3, 4: threads still started";
        files[without][0] = slurp(base + ".reindexed");
        files[without][1] = slurp(base + ".dbf");
        files[without][2] = slurp(base + ".cdx");
    }
    for (int f = 0; f < 3; f++) EXPECT_TRUE(files[0][f] == files[1][f]) << "file " << f;
}
