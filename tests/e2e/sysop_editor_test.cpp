// The sysop editor under a pty: deleting and keeping a player, picking one by the first letters
// of an alias, the game reset, the listings' return to the door user's record, quitting, and
// every byte at the key wait and the prompts. Each test ends with the engine's check.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/play_common.h"
#include "support/gamefix.h"
#include "support/pty_door.h"

namespace {

// Each start() gives the door this clock, so a reset in these tests stores 15 June 2026 as the
// maintenance date.
const char* const kWhen = "2026-06-15 12:00:00";

// Fields not set here, the year and the tries among them, keep game_player's defaults. The date
// played is six days before kWhen.
game_player player(const std::string& name, const std::string& alias, long score)
{
    game_player p;
    p.name = name;
    p.alias = alias;
    p.score = score;
    p.month = 6;
    p.day = 9;
    return p;
}

// In name order: Abe Avery first, then Rosa Rios, then Sam Sysop (the door user).
std::vector<game_player> three()
{
    // The records are stored out of name order, so an editor that opens on Abe, the last one
    // added, shows that it sorts. Tests rely on these positions (index 2 is Abe) and on Rosa's 300
    // being the top score.
    return {player("Sam Sysop", "Sammy", 120), player("Rosa Rios", "Rosebud", 300),
            player("Abe Avery", "Ace", 50)};
}

bool row_blank(pty_door* d, int row)
{
    return pty_row(d, row).find_first_not_of(' ') == std::string::npos;
}

struct editor : game_dir_test {
    void start()
    {
        std::string why;
        ASSERT_TRUE(pty_start(&d, gamefix_sysop_door(dir, kWhen), &why)) << why;
        ready();
    }
    void ready()
    {
        ASSERT_TRUE(pty_wait_text_at(&d, 1, 1, "Tumbleweed Trail - Sysop User Editor", 8000))
            << pty_dump(&d);
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << pty_dump(&d);
    }
    // The current player line: the alias and name after message 277.
    bool shows_current(const std::string& alias, const std::string& name)
    {
        const std::string row = pty_row(&d, 13);
        return row.find(" " + alias + " ") != std::string::npos &&
               row.find("Name: " + name) != std::string::npos;
    }
    void quit()
    {
        ready();
        pty_send(&d, "Q");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10) << pty_dump(&d);
    }
};

TEST_F(editor, DeleteConfirmedWithEnterMarksTheShownPlayerAndBlanksIt)
{
    std::vector<game_player> players = three();
    // The cut at 20 characters falls right after "Longfellow", so "-Smithson" is the part that
    // tells the shortened name from the full one.
    players[2].name = "Abe Avery Longfellow-Smithson";   // 29 characters
    ASSERT_TRUE(gamefix_add_players(dir, players));
    start();
    // The current player line shows 20 characters of the name, the confirmation all of it.
    ASSERT_TRUE(shows_current("Ace", "Abe Avery Longfellow")) << pty_row(&d, 13);
    EXPECT_EQ(pty_row(&d, 13).find("-Smithson"), std::string::npos) << pty_row(&d, 13);

    pty_send(&d, "d");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 16)) << pty_dump(&d);
    EXPECT_NE(pty_row(&d, 19).find("Ace" + std::string(10, ' ') +
                                   "Name: Abe Avery Longfellow-Smithson"),
              std::string::npos)
        << pty_row(&d, 19);
    EXPECT_NE(pty_row(&d, 20).find("Delete this player"), std::string::npos);
    // Enter alone counts as yes here; the next test answers N.
    pty_send(&d, "\r");
    ready();
    EXPECT_TRUE(row_blank(&d, 19) && row_blank(&d, 20)) << pty_dump(&d);
    EXPECT_FALSE(shows_current("Ace", "Abe Avery")) << pty_row(&d, 13);
    EXPECT_TRUE(shows_current("Rosebud", "Rosa Rios")) << "the first in name order now";
    quit();
    // Until the pack the deleted record stays, first in name order: the editor starts past it.
    start();
    EXPECT_TRUE(shows_current("Rosebud", "Rosa Rios")) << pty_row(&d, 13);
    quit();

    // gamefix_players also returns records marked deleted, hence three here and two after
    // gamefix_live. The deleted one keeps its place at index 2, with name and alias emptied.
    std::vector<game_player> after = gamefix_players(dir);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(after[2].deleted);
    EXPECT_EQ(after[2].name, "");
    EXPECT_EQ(after[2].alias, "");
    EXPECT_EQ(gamefix_live(after).size(), 2u);
}

TEST_F(editor, DeleteAnsweredNKeepsThePlayerAndClearsRows19To24)
{
    ASSERT_TRUE(gamefix_add_players(dir, three()));
    start();
    pty_send(&d, "D");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 16)) << pty_dump(&d);
    pty_send(&d, "n");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << pty_dump(&d);
    for (int row = 19; row <= 24; ++row)
        EXPECT_TRUE(row_blank(&d, row)) << "row " << row << ": " << pty_row(&d, row);
    EXPECT_TRUE(shows_current("Ace", "Abe Avery")) << pty_row(&d, 13);
    quit();
    EXPECT_EQ(gamefix_live(gamefix_players(dir)).size(), 3u);
}

TEST_F(editor, PickByTheFirstLettersOfAnAliasAndAMissFallsBackToTheDoorUser)
{
    ASSERT_TRUE(gamefix_add_players(dir, three()));
    start();
    pty_send(&d, "p");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 17, 29)) << pty_dump(&d);
    // "Ro" is enough to find Rosebud.
    pty_send(&d, "Ro\r");
    ready();
    EXPECT_TRUE(shows_current("Rosebud", "Rosa Rios")) << pty_row(&d, 13);

    pty_send(&d, "P");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 17, 29)) << pty_dump(&d);
    pty_send(&d, "Zorro\r");
    ASSERT_TRUE(pty_wait_text(&d, "No player rides under that alias.", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    pty_send(&d, " ");
    ready();
    // Rosa was current before the failed search, so Sam here means the editor went back to the
    // door user and did not just keep the last pick.
    EXPECT_TRUE(shows_current("Sammy", "Sam Sysop")) << pty_row(&d, 13);
    quit();
}

// The editor is the sysop's, on the terminal it is started from: no drop file in the game
// directory, a node or none, and the configuration's SysopName as the door user.
TEST_F(editor, StartsAtATerminalWithoutADropFile)
{
    ASSERT_TRUE(gamefix_add_players(dir, three()));
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".DEF" || e.path().extension() == ".SYS")
            std::filesystem::remove(e.path());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"sysop"},
                                                 std::vector<std::string>{"SYSOP", "3"}}) {
        SCOPED_TRACE(args.size());
        gamefix_sysop_name(dir, "Sam Sysop");
        pty_options o = gamefix_sysop_door(dir, kWhen);
        o.args = args;
        std::string why;
        ASSERT_TRUE(pty_start(&d, o, &why)) << why;
        ready();
        pty_send(&d, "S");
        ASSERT_TRUE(pty_wait_text(&d, "Any Key...", 8000)) << pty_dump(&d);
        ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
        pty_send(&d, " ");
        ready();
        EXPECT_TRUE(shows_current("Sammy", "Sam Sysop")) << "the door user is the sysop";
        quit();
    }
}

// The sysop's terminal types UTF-8: an accented letter at P is the CP437 letter stored.
TEST_F(editor, AnAccentedAliasTypedInUtf8IsFound)
{
    std::vector<game_player> players = three();
    players.push_back(player("Ren\x82" "e Roux", "Ren\x82" "e", 10));
    ASSERT_TRUE(gamefix_add_players(dir, players));
    start();
    pty_send(&d, "P");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 17, 29)) << pty_dump(&d);
    pty_send(&d, "Ren\xc3\xa9\r");
    ready();
    EXPECT_TRUE(shows_current("Ren\x82" "e", "Ren\x82" "e Roux")) << pty_dump(&d);
    quit();
}

// Without a terminal there is no sysop to show the editor to: refused with 64 and why.
TEST(EditorStart, WithoutATerminalIsRefused)
{
    play_dir g;
    const std::string cmd = "cd '" + g.path + "' && " TW_DOOR_BIN " sysop </dev/null >/dev/null 2>'" +
                            g.path + "/err.txt'";
    const int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 64) << st;
    std::ifstream in(g.path + "/err.txt");
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(err.find("the sysop editor runs on a terminal"), std::string::npos) << err;
}

// A search that finds nobody, when the door user has no record either, leaves no player shown:
// D then asks about nobody and deletes nothing.
TEST_F(editor, DeleteAfterASearchThatFoundNobodyAsksNothing)
{
    std::vector<game_player> players = three();
    players.erase(players.begin());   // no record for the door user
    ASSERT_TRUE(gamefix_add_players(dir, players));
    start();
    pty_send(&d, "P");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 17, 29)) << pty_dump(&d);
    pty_send(&d, "Zorro\r");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    pty_send(&d, " ");
    ready();
    pty_send(&d, "D");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    EXPECT_NE(pty_row(&d, 19).find("No player is shown"), std::string::npos) << pty_dump(&d);
    EXPECT_FALSE(pty_screen_has(&d, "Delete this player")) << pty_dump(&d);
    pty_send(&d, "\r");
    quit();
    EXPECT_EQ(gamefix_live(gamefix_players(dir)).size(), 2u);
}

TEST_F(editor, ListingsReturnWithTheDoorUsersRecordCurrent)
{
    ASSERT_TRUE(gamefix_add_players(dir, three()));
    start();
    for (const char* key : {"S", "}"}) {
        // Ace is picked anew in each round. Without that, Sam would already be current before the
        // second listing and the check after it would prove nothing.
        pty_send(&d, "p");
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 17, 29)) << pty_dump(&d);
        pty_send(&d, "Ace\r");
        ready();
        ASSERT_TRUE(shows_current("Ace", "Abe Avery")) << pty_row(&d, 13);

        pty_send(&d, key);
        ASSERT_TRUE(pty_wait_text_at(&d, 2, 30, "Tumbleweed Trail Scores", 8000)) << pty_dump(&d);
        // Three players fit on one page, so the cursor waits in column 11, after the ten
        // characters of "Any Key...", and one key ends the listing.
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
        pty_send(&d, " ");
        ready();
        EXPECT_TRUE(shows_current("Sammy", "Sam Sysop")) << key << ": " << pty_row(&d, 13);
    }
    quit();
}

TEST_F(editor, ResetRecordsTheLeaderEmptiesThePlayersAndStoresToday)
{
    ASSERT_TRUE(gamefix_add_players(dir, three()));
    // A date other than today's, so that both the "Game Started" line and the change of the stored
    // date can be seen.
    ASSERT_TRUE(gamefix_set_maint_date(dir, {2026, 5, 1}));
    // The table may already hold entries, so the test counts from here and expects exactly one
    // more.
    const size_t before = gamefix_hiscorers(dir).size();
    start();

    pty_send(&d, "r");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 34)) << pty_dump(&d);
    EXPECT_NE(pty_row(&d, 19).find("Reset the game?"), std::string::npos);
    pty_send(&d, "\r");
    ASSERT_TRUE(pty_wait_text(&d, "The game has been reset.", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 1, 26, 22), "Game Started: 5/1/2026");
    EXPECT_FALSE(pty_screen_has(&d, "Packing"));
    pty_send(&d, " ");
    ready();
    EXPECT_NE(pty_row(&d, 13).find("Name:"), std::string::npos);
    // The door user's own record went with the rest, so there is no Sam to fall back to.
    EXPECT_EQ(pty_row(&d, 13).find("Sam"), std::string::npos) << pty_row(&d, 13);
    quit();

    std::vector<game_hiscorer> hs = gamefix_hiscorers(dir);
    ASSERT_EQ(hs.size(), before + 1);
    EXPECT_EQ(hs.back().alias, "Rosebud");
    EXPECT_EQ(hs.back().score, 300);
    EXPECT_EQ(gamefix_live(gamefix_players(dir)).size(), 0u);
    const game_date today = gamefix_maint_date(dir);
    EXPECT_EQ(today.year, 2026);
    EXPECT_EQ(today.month, 6);
    EXPECT_EQ(today.day, 15);
}

TEST_F(editor, ResetAndDeleteOnAnEmptyTableChangeOnlyTheDate)
{
    ASSERT_TRUE(gamefix_empty_table(dir, "players"));
    const size_t before = gamefix_hiscorers(dir).size();
    start();
    // No current player: blanks after the label where the alias and the name go.
    const std::string row13 = pty_row(&d, 13);
    ASSERT_NE(row13.find("Player Alias:"), std::string::npos) << row13;
    const size_t name_at = row13.find("Name:");
    ASSERT_NE(name_at, std::string::npos) << row13;
    EXPECT_EQ(row13.find_first_not_of(' ', row13.find("Player Alias:") + 13), name_at) << row13;
    EXPECT_EQ(row13.find_first_not_of(' ', name_at + 5), std::string::npos) << row13;
    // Nobody to delete: the editor says so and asks nothing.
    pty_send(&d, "D");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    EXPECT_NE(pty_row(&d, 19).find("No player is shown: find one with P first."), std::string::npos)
        << pty_dump(&d);
    EXPECT_FALSE(pty_screen_has(&d, "Delete this player")) << pty_dump(&d);
    pty_send(&d, "y");
    ready();
    EXPECT_TRUE(row_blank(&d, 19)) << pty_dump(&d);

    pty_send(&d, "R");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 34)) << pty_dump(&d);
    pty_send(&d, "N");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << pty_dump(&d);
    EXPECT_TRUE(row_blank(&d, 19));
    pty_send(&d, "R");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 34)) << pty_dump(&d);
    pty_send(&d, "y");
    ASSERT_TRUE(pty_wait_text(&d, "The game has been reset.", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    pty_send(&d, "\r");
    quit();

    EXPECT_EQ(gamefix_hiscorers(dir).size(), before);
    EXPECT_EQ(gamefix_players(dir).size(), 0u);
    EXPECT_EQ(gamefix_maint_date(dir).day, 15);
}

// Every byte at the key wait: only the command keys act, the editor survives the rest. Then
// every byte at the reset question (only Y, N and Enter answer it) and in the alias search.
TEST_F(editor, EveryByteAtTheKeyWaitAndTheResetQuestion)
{
    ASSERT_TRUE(gamefix_add_players(dir, three()));
    start();
    const std::string commands = "DdPpRrSs}Qq";
    std::string bytes;
    // NUL is among the bytes sent, since find() looks only at the string's own characters. That
    // leaves 256 - 11 = 245 bytes.
    for (int b = 0; b < 256; ++b)
        if (commands.find(static_cast<char>(b)) == std::string::npos)
            bytes += static_cast<char>(b);
    // Sixteen at a time makes 16 sends, the last of 5 bytes, and a failure names the offset in
    // bytes where its group began, not a byte value.
    for (size_t at = 0; at < bytes.size(); at += 16) {
        pty_send(&d, bytes.substr(at, 16));
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << "after byte " << at << pty_dump(&d);
    }
    EXPECT_TRUE(shows_current("Ace", "Abe Avery")) << pty_dump(&d);

    pty_send(&d, "R");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 34)) << pty_dump(&d);
    std::string noise;
    for (int b = 0; b < 256; ++b)
        if (std::string("yYnN\r\n").find(static_cast<char>(b)) == std::string::npos)
            noise += static_cast<char>(b);
    // The 250 bytes go in one send; the cursor must still be at the question afterwards, or one of
    // them was taken as an answer.
    pty_send(&d, noise);
    EXPECT_TRUE(gamefix_wait_key_wait(&d, 23, 34)) << pty_dump(&d);
    EXPECT_NE(pty_row(&d, 19).find("Reset the game?"), std::string::npos) << pty_dump(&d);
    pty_send(&d, "n");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << pty_dump(&d);

    // And every byte typed into the alias search, then Enter.
    pty_send(&d, "p");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 17, 29)) << pty_dump(&d);
    // CR and LF are left out so that the search stays open until the separate Enter below. Command
    // letters such as D and R are plain text here.
    std::string typed;
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n')
            typed += static_cast<char>(b);
    pty_send(&d, typed);
    pty_send(&d, "\r");
    // The search may end at the miss message or back in the editor, with the cursor in different
    // places, so the test waits for the output to stop and sends a key only if the message is up.
    ASSERT_TRUE(pty_wait_quiet(&d, 300, 8000));
    if (pty_screen_has(&d, "No player rides under that alias."))
        pty_send(&d, " ");
    quit();
    EXPECT_EQ(gamefix_live(gamefix_players(dir)).size(), 3u);
}

}  // namespace
