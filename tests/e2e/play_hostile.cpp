// The game against records, callers and local accounts that would do harm: the same player
// entering on a second node, another account's locks on the players table, two nodes signing up
// one caller or one alias at once, scores at the top of the range from a hand-edited table,
// names holding escapes and aliases holding colour markup.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "e2e/play_common.h"

namespace {

const std::vector<play_phrase> kPhrases = {
    {1, 5, "Eve sees me"},
    {2, 5, "Dry gulch"},
};

const game_player kSam = {.name = "Sam Sysop", .alias = "Sam", .score = 100, .year = 2026,
                          .month = 6, .day = 18, .tries = 3};

// Starts Sam on a node and waits for the play loop.
bool enter(pty_door* d, const std::string& dir, const char* node)
{
    return pty_start(d, gamefix_door(dir, {"DORINFO1.DEF", node}, kPlayDay)) && play_at_title(d) &&
           pty_send(d, " ") == 1 && play_at_loop(d);
}

// A second node entering as a player already in the game is turned away with the record as it
// was; the first node's points are all kept. A door that was killed holds nobody.
TEST(PlayHostile, OnePlayerOnOneNode)
{
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, kPhrases));
    ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
    pty_door first;
    ASSERT_TRUE(enter(&first, g.path, "1")) << pty_dump(&first);
    ASSERT_TRUE(play_key(&first, "e"));   // 105 points, not yet written for good

    pty_door second;
    ASSERT_TRUE(pty_start(&second, gamefix_door(g.path, {"DORINFO1.DEF", "2"}, kPlayDay)));
    ASSERT_TRUE(pty_wait_text(&second, "You are already on the trail on node 1.", 8000)) << pty_dump(&second);
    ASSERT_TRUE(pty_wait_text_at(&second, 23, 1, "Any Key...", 8000));
    pty_send(&second, " ");
    EXPECT_EQ(pty_wait_exit(&second, 8000), 10);
    game_player p = play_player(g.path, "Sam Sysop");
    EXPECT_EQ(p.node, 1) << "the turned-away node wrote the record";
    EXPECT_EQ(p.tries, 2);

    ASSERT_TRUE(play_key(&first, "s"));
    pty_send(&first, "5");
    EXPECT_EQ(pty_wait_exit(&first, 8000), 10);
    p = play_player(g.path, "Sam Sysop");
    EXPECT_EQ(p.score, 105 + 2);
    EXPECT_EQ(p.node, 0);

    // Killed outright: the node mark stays in the record, but the hold died with the door.
    pty_door killed;
    ASSERT_TRUE(enter(&killed, g.path, "3")) << pty_dump(&killed);
    pty_signal(&killed, SIGKILL);
    EXPECT_EQ(pty_wait_exit(&killed, 8000), 128 + SIGKILL);
    EXPECT_EQ(play_player(g.path, "Sam Sysop").node, 3);
    pty_door after;
    ASSERT_TRUE(enter(&after, g.path, "4")) << pty_dump(&after);
    pty_send(&after, "5");
    EXPECT_EQ(pty_wait_exit(&after, 8000), 10);
}

// Another account's lock on the players table, as one that can read the file takes it: it never
// freezes a node and is never taken for a door. The caller is told the trail cannot be entered,
// soon, with the record as it was; once the lock goes, the caller plays.
TEST(PlayHostile, AnotherAccountsLockIsNoPlayerAndFreezesNoNode)
{
    constexpr off_t kHolds = off_t(1) << 40;   // where the doors' holds of players lie
    const struct {
        const char* what;
        short type;
        off_t start, len;   // len 0: to any end
    } locks[] = {
        {"a read lock on the gate", F_RDLCK, kHolds - 1, 1},
        {"a read lock on every player's hold", F_RDLCK, kHolds, 0},
        {"a read lock on the first record's hold", F_RDLCK, kHolds + 32768, 32768},
        {"a write lock on every player's hold", F_WRLCK, kHolds, 0},
    };
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, kPhrases));
    game_player sam = kSam;
    sam.tries = 9;   // a phrase for each visit after a lock goes
    ASSERT_TRUE(gamefix_add_players(g.path, {sam}));
    for (const auto& l : locks) {
        SCOPED_TRACE(l.what);
        const game_player before = play_player(g.path, "Sam Sysop");
        // A classic lock of this process, as lockf() takes it: the door sees it as another's.
        const int fd = open((g.path + "/players.dbf").c_str(),
                            (l.type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock fl {};
        fl.l_type = l.type;
        fl.l_whence = SEEK_SET;
        fl.l_start = l.start;
        fl.l_len = l.len;
        ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);

        pty_door d;
        const std::string log = g.path + "/syslog.txt";
        std::filesystem::remove(log);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(pty_start(&d, play_logged(gamefix_door(g.path, {"DORINFO1.DEF", "2"}, kPlayDay), log)));
        ASSERT_TRUE(pty_wait_text(&d, "The trail cannot be entered just now.", 8000)) << pty_dump(&d);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
        EXPECT_FALSE(pty_screen_has(&d, "already on the trail"));
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
        pty_send(&d, " ");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
        const game_player p = play_player(g.path, "Sam Sysop");
        EXPECT_EQ(p.node, 0);
        EXPECT_EQ(p.tries, before.tries) << "the turned-away node wrote the record";
        // The sysop's log names the lock, with the process that holds it.
        const std::string said = play_read_file(log);
        EXPECT_NE(said.find("players.dbf: "), std::string::npos) << said;
        EXPECT_NE(said.find(std::string(l.type == F_WRLCK ? "a write" : "a read") +
                            " lock of process " + std::to_string(getpid())),
                  std::string::npos)
            << said;

        close(fd);
        pty_door after;
        ASSERT_TRUE(enter(&after, g.path, "3")) << pty_dump(&after);
        pty_send(&after, "5");
        EXPECT_EQ(pty_wait_exit(&after, 8000), 10);
    }
}

// The same account's read lock on the engine's own lock of the caller's record (the bytes below
// 2 GB where every xBase program locks a record): the door gives up on the write after a bounded
// wait and ends with the engine's lock status instead of freezing, the record as it was.
TEST(PlayHostile, AnotherAccountsLockOnARecordEndsTheVisitSoon)
{
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, kPhrases));
    ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
    const int fd = open((g.path + "/players.dbf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFE - 1;   // record 1's lock
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    pty_door d;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty_start(&d, gamefix_door(g.path, {"DORINFO1.DEF", "2"}, kPlayDay)));
    EXPECT_EQ(pty_wait_exit(&d, 20000), TB_ERR_LOCK & 0xff) << pty_dump(&d);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(play_player(g.path, "Sam Sysop").node, 0);
    close(fd);
}

// Starts a door for a caller of its own drop file (in a node directory) up to the alias prompt.
bool at_alias_prompt(pty_door* d, const std::string& dir, int node, const std::string& first,
                     const std::string& last)
{
    const std::string nd = dir + "/node" + std::to_string(node);
    std::filesystem::create_directories(nd);
    std::ofstream(nd + "/DORINFO1.DEF", std::ios::binary)
        << "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n" << first << "\r\n"
        << last << "\r\nTestville\r\n1\r\n100\r\n60\r\n-1\r\n";
    if (!play_start(d, dir, kPlayDay, {nd, std::to_string(node)}) ||
        !gamefix_wait_key_wait(d, 4, 34))
        return false;
    pty_send(d, "y");
    return pty_wait_text_at(d, 13, 1, "Howdy, stranger!", 8000) && pty_wait_quiet(d, 200, 5000);
}

// Two nodes signing up at the same moment make one record: two new callers typing one alias
// (the second is told it is taken and picks another), and one new caller entering on two nodes
// (the second finds the first's record and is turned away as the same player).
TEST(PlayHostile, SignUpsAtOnceMakeOneRecordPerNameAndAlias)
{
    const struct {
        const char* what;
        const char* callers[2][2];
        const char* aliases[2];
    } cases[] = {
        {"one alias for two callers", {{"Ann", "Able"}, {"Bob", "Baker"}}, {"Dusty", "Dusty"}},
        {"one caller on two nodes", {{"Cy", "Cole"}, {"Cy", "Cole"}}, {"Cyclone", "Cyrus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        play_dir g("Nobody Here");
        ASSERT_TRUE(play_set_phrases(g.path, kPhrases));
        pty_door d[2];
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(at_alias_prompt(&d[i], g.path, i + 1, c.callers[i][0], c.callers[i][1]))
                << pty_dump(&d[i]);
        for (int i = 0; i < 2; ++i)
            pty_send(&d[i], std::string(c.aliases[i]) + "\r");

        int playing = 0, taken = 0, elsewhere = 0;
        for (pty_door& door : d) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
            while (std::chrono::steady_clock::now() < end) {
                if (pty_screen_has(&door, "Somebody's already riding under that name.")) {
                    taken++;
                    pty_send(&door, "Rusty\r");
                    break;
                }
                if (pty_screen_has(&door, "You are already on the trail on node")) {
                    elsewhere++;
                    break;
                }
                if (pty_screen_has(&door, "Any Key...")) {
                    playing++;
                    break;
                }
                pty_wait_quiet(&door, 50, 200);
            }
        }
        if (c.callers[0][0] == c.callers[1][0]) {
            EXPECT_EQ(elsewhere, 1);
            EXPECT_EQ(playing, 1);
            EXPECT_EQ(gamefix_live(gamefix_players(g.path)).size(), 1u) << "one caller, one record";
        } else {
            EXPECT_EQ(taken, 1);
            EXPECT_EQ(playing, 1);
            for (pty_door& door : d)
                EXPECT_TRUE(pty_wait_text(&door, "Any Key...", 8000)) << pty_dump(&door);
            const std::vector<game_player> live = gamefix_live(gamefix_players(g.path));
            ASSERT_EQ(live.size(), 2u);
            EXPECT_NE(live[0].alias, live[1].alias);
        }
        for (pty_door& door : d)
            pty_stop(&door);
        EXPECT_TRUE(gamefix_check(g.path).empty());
    }
}

// A score and a phrase counter at 2147483647 stay there instead of overflowing (the sanitizer
// build stops the door at a signed overflow); the counter starts the phrases again at 1.
TEST(PlayHostile, CountersAtTheTopOfTheRangeStayThere)
{
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, kPhrases));
    game_player top = kSam;
    top.score = 2147483647;
    top.cat1 = 2147483647;
    ASSERT_TRUE(gamefix_add_players(g.path, {top}));
    pty_door d;
    ASSERT_TRUE(enter(&d, g.path, "1")) << pty_dump(&d);
    ASSERT_TRUE(play_key(&d, "e"));
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10) << pty_dump(&d);
    const game_player p = play_player(g.path, "Sam Sysop");
    EXPECT_EQ(p.score, 2147483647);
    EXPECT_EQ(p.cat1, 1);
}

// The alias prompt refuses the markup characters, which would colour every caller's standings.
TEST(PlayHostile, AliasPromptRefusesMarkup)
{
    for (const char* alias : {"`bk bk`Ghos", "Gh@st"}) {
        SCOPED_TRACE(alias);
        play_dir g("Slim Pickens");
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path));
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 4, 34)) << pty_dump(&d);
        pty_send(&d, "y");
        ASSERT_TRUE(pty_wait_text_at(&d, 13, 1, "Howdy, stranger!", 8000)) << pty_dump(&d);
        ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
        pty_send(&d, std::string(alias) + "\r");
        ASSERT_TRUE(pty_wait_text_at(&d, 14, 1, "An alias cannot hold ` or @.", 5000)) << pty_dump(&d);
        ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
        pty_send(&d, "Slim\r");
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(play_at_loop(&d));
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
        EXPECT_EQ(play_player(g.path, "Slim Pickens").alias, "Slim");
    }
}

// Names and aliases already stored show as text in every listing: markup does not act, control
// bytes are blanks and no escape sequence reaches the terminal.
TEST(PlayHostile, StoredNamesAndAliasesShowAsText)
{
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, kPhrases));
    game_player ghost = {.name = "Evil\x1b]0;pwn\x07Rider", .alias = "`bk bk`Ghos", .score = 500};
    ASSERT_TRUE(gamefix_add_players(g.path, {kSam, ghost}));
    ASSERT_TRUE(gamefix_add_hiscorers(g.path, {{.alias = "@Boo", .score = 9, .year = 2026, .month = 6, .day = 1}}));

    // A caller's standings (key 1) and high scorers (key 2).
    pty_door d;
    ASSERT_TRUE(enter(&d, g.path, "1")) << pty_dump(&d);
    pty_send(&d, "1");
    ASSERT_TRUE(pty_wait_text_at(&d, 5, 18, "`bk bk`Ghos", 8000)) << pty_dump(&d);
    EXPECT_EQ(pty_attr(&d, 5, 25), 15);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d));
    pty_send(&d, "2");
    ASSERT_TRUE(pty_wait_text_at(&d, 5, 18, "@Boo", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d));
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    EXPECT_EQ(d.raw.find("\x1b]0;"), std::string::npos);

    // The sysop's standings by name (}).
    pty_door editor;
    ASSERT_TRUE(pty_start(&editor, gamefix_sysop_door(g.path, kPlayDay)));
    ASSERT_TRUE(pty_wait_text(&editor, "Sysop User Editor", 8000)) << pty_dump(&editor);
    ASSERT_TRUE(gamefix_wait_key_wait(&editor, 22, 1));
    pty_send(&editor, "}");
    ASSERT_TRUE(pty_wait_text_at(&editor, 5, 18, "Evil ]0;pwn Rider", 8000)) << pty_dump(&editor);
    EXPECT_EQ(editor.raw.find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(editor.raw.find('\x07'), std::string::npos);
    pty_stop(&editor);
}

}  // namespace

// The players table or its index cut short in place while a door plays (a copy made over it,
// a careless truncate): the high scorers' key reads the cut, and the door ends with the status
// of a damaged table (the engine's error, 176) instead of dying of a fault in a mapping.
TEST(PlayHostile, ATableCutShortUnderThePlayEndsTheDoorAsDamaged)
{
    struct cut {
        const char* file;
        long size;   // < 0: that many bytes past the header's end
    };
    const cut cuts[] = {
        {"players.dbf", 0},
        {"players.dbf", -20},     // half a record: the records are 93 bytes
        {"players.cdx", 0x500},   // inside the tag directory's page: every tag's pages gone
    };
    for (const cut& c : cuts) {
        SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.size));
        play_dir g;
        ASSERT_TRUE(play_set_phrases(g.path, kPhrases));
        ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
        pty_door d;
        ASSERT_TRUE(enter(&d, g.path, "1")) << pty_dump(&d);
        const std::string path = g.path + "/" + c.file;
        uintmax_t size = uintmax_t(c.size);
        if (c.size < 0) {
            unsigned char h[10] = {};
            FILE* f = fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fread(h, 1, sizeof h, f), sizeof h);
            fclose(f);
            size = uintmax_t(h[8] | h[9] << 8) + uintmax_t(-c.size);
        }
        std::filesystem::resize_file(path, size);
        pty_send(&d, "1");
        EXPECT_EQ(pty_wait_exit(&d, 8000), TB_ERR_CORRUPT & 0xFF) << pty_dump(&d);
    }
}
