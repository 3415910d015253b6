// The league table: league.dbf and league.cdx in the game directory, made by the first league
// run, read by the listing and the web page, changed only by an exchange.
#include "league/store.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "tables/admin.h"

namespace {

// l_name is as wide as LEAGUE_TEXT_MAX, so a name the packet reader accepts fits whole; the ten
// digits of l_score and l_seq hold 2147483647. A change to either limit has to be made in both
// places.
const tb_field_def fields[] = {
    {"l_kind", 'C', 1, 0},      // "B" a board, "P" a player
    {"l_addr", 'C', 23, 0},     // the board's address
    {"l_name", 'C', 36, 0},     // the board's name, or the player's alias
    {"l_score", 'N', 10, 0},
    {"l_date", 'N', 8, 0},      // CCYYMMDD: the board's standings taken, the player's last play
    {"l_seq", 'N', 10, 0},      // a board's newest count applied (this board: the last sent)
};
// league_read_standings sorts nothing itself: the order of its rows is the order of this tag.
const tb_tag_def tags[] = {{"l_score", "L_SCORE", 1}};

// The column's padding is trimmed, so that the result can be compared with "B" or an address text.
// The buffer must stay larger than the widest column, now 36.
std::string text_of(tb_field* f)
{
    char buf[64];
    fld_ncpy(f, buf, sizeof buf);
    tb_trim(buf);
    return buf;
}

// false when the stored address does not parse; the readers below pass over such a record.
bool addr_of(league_table* lt, league_addr* a)
{
    return league_parse_addr(text_of(lt->addr), a);
}

}  // namespace

// saved has already copied tb_lib when this body runs, since members are initialised first; that
// copy is what the destructor puts back.
league_borrow::league_borrow(int read_only)
{
    tb_lib.auto_open = 1;
    tb_lib.exclusive = 0;
    tb_lib.read_only = read_only;
    tb_lib.read_lock = 0;
    // A count from 0 to 50 is kept; a negative or larger one becomes 50.
    if (tb_lib.lock_attempts < 0 || tb_lib.lock_attempts > 50)
        tb_lib.lock_attempts = 50;
    tb_lib.report = nullptr;
    // An error left from before must not be taken for one of the league's.
    tb_error_clear();
}

league_borrow::~league_borrow()
{
    // The league's error does not outlive the borrow, so its text has to be fetched before then.
    tb_error_clear();
    tb_lib = saved;
}

// Reads the engine's recorded error, so call it before tb_error_clear. Without a text the error's
// number is given.
std::string league_engine_text(const std::string& what)
{
    const char* text = tb_error_text();
    return what + ": " +
           ((text != nullptr && *text != '\0') ? std::string(text)
                                               : "table error " + std::to_string(tb_error()));
}

bool league_open(const std::string& gamedir, bool create, league_table* lt, std::string* why)
{
    *lt = league_table{};
    const std::string base = (gamedir.empty() ? std::string(".") : gamedir) + "/league";
    tb_error_clear();
    lt->t = tb_open(base.c_str());
    if (lt->t == nullptr && create) {
        // The failed open has left its error recorded; it would otherwise still be there at the
        // check after the field lookups.
        tb_error_clear();
        // A second run making it at the same moment finds it made: open what is there.
        if (tb_create(base.c_str(), fields, static_cast<int>(std::size(fields)), tags,
                      static_cast<int>(std::size(tags))) != 0)
            tb_error_clear();
        lt->t = tb_open(base.c_str());
    }
    if (lt->t == nullptr) {
        *why = league_engine_text(base);
        // Only after the reason has been copied out, as clearing comes at the cost of the error's
        // text.
        tb_error_clear();
        return false;
    }
    lt->kind = tb_field_get(lt->t, "l_kind");
    lt->addr = tb_field_get(lt->t, "l_addr");
    lt->name = tb_field_get(lt->t, "l_name");
    lt->score = tb_field_get(lt->t, "l_score");
    lt->date = tb_field_get(lt->t, "l_date");
    lt->seq = tb_field_get(lt->t, "l_seq");
    lt->by_score = tb_tag_get(lt->t, "l_score");
    // One check for all seven lookups above. The handles are used without a null test everywhere
    // else, so a table lacking one of them must not get past here.
    if (tb_error() != 0) {
        *why = league_engine_text(base);
        league_close(lt);
        return false;
    }
    tb_select(lt->t, nullptr);
    return true;
}

// Emptying the struct makes a second close harmless and leaves no handle to a closed table behind.
void league_close(league_table* lt)
{
    if (lt->t != nullptr)
        tb_close(lt->t);
    *lt = league_table{};
}

// Moves the table's position and drops any selected tag. An engine error ends the walk early with
// the boards found so far, so a caller that needs them all has to look at tb_error.
std::vector<league_board> league_boards(league_table* lt)
{
    std::vector<league_board> out;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        league_board b;
        if (tb_deleted(lt->t) || text_of(lt->kind) != "B" || !addr_of(lt, &b.addr))
            continue;
        b.name = text_of(lt->name);
        b.seq = fld_long(lt->seq);
        b.date = fld_long(lt->date);
        out.push_back(b);
    }
    return out;
}

// Walks the whole table on each call, and moves its position as league_boards does.
int32_t league_board_seq(league_table* lt, const league_addr& a)
{
    for (const league_board& b : league_boards(lt))
        if (b.addr == a)
            return b.seq;
    return 0;
}

// Like league_boards, this can return a partial list after an engine error. A row is returned
// whether or not its board has a record of its own.
std::vector<league_row> league_rows(league_table* lt)
{
    std::vector<league_row> out;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        league_row r;
        if (tb_deleted(lt->t) || text_of(lt->kind) != "P" || !addr_of(lt, &r.board))
            continue;
        r.alias = text_of(lt->name);
        r.score = fld_long(lt->score);
        r.date = fld_long(lt->date);
        out.push_back(r);
    }
    return out;
}

void league_counts(league_table* lt, long* live, long* deleted)
{
    *live = *deleted = 0;
    tb_select(lt->t, nullptr);
    // Counts boards and players alike; the conditional picks which of the two counters goes up.
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1))
        ++*(tb_deleted(lt->t) ? deleted : live);
}

// Say the table holds count 6 and three players, and a packet brings count 7 and two. The three
// are marked deleted, two are appended, and only then does the board's record go to 7. Stopped
// before that, it still says 6, so packet 7 counts as new and is applied again.
bool league_replace(league_table* lt, const league_board& b, const std::vector<league_row>& rows,
                    std::string* why)
{
    const std::string addr = league_addr_text(b.addr);
    long board_rec = 0;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        if (tb_deleted(lt->t) || text_of(lt->addr) != addr)
            continue;
        // The first live board record is kept for reuse. Any further one is marked deleted along
        // with the players.
        if (text_of(lt->kind) == "B" && board_rec == 0)
            board_rec = tb_recno(lt->t);
        else
            tb_delete(lt->t);
    }
    for (const league_row& r : rows) {
        // rows may be a whole league packet's list; only this board's players are taken from it.
        if (!(r.board == b.addr))
            continue;
        tb_append_start(lt->t);
        tb_blank(lt->t);
        fld_assign(lt->kind, "P");
        fld_assign(lt->addr, addr.c_str());
        fld_assign(lt->name, r.alias.c_str());
        fld_assign_long(lt->score, r.score);
        fld_assign_long(lt->date, r.date);
        tb_append(lt->t);
    }
    // Appending has moved the table off the board's record, so go back to it and change it in
    // place. A board not seen before gets a new record, appended once the shared assignments below
    // are done.
    if (board_rec != 0) {
        tb_go(lt->t, board_rec);
    } else {
        tb_append_start(lt->t);
        tb_blank(lt->t);
        fld_assign(lt->kind, "B");
        fld_assign(lt->addr, addr.c_str());
    }
    fld_assign(lt->name, b.name.c_str());
    fld_assign_long(lt->date, b.date);
    fld_assign_long(lt->seq, b.seq);
    if (board_rec == 0)
        tb_append(lt->t);
    // On the disk before the packet that brought it is deleted: a power loss then loses neither.
    tb_sync(lt->t);
    // The single check for all the steps above: true means that no error was recorded up to and
    // including the sync.
    if (tb_error() != 0) {
        *why = league_engine_text("writing the league table");
        tb_error_clear();
        return false;
    }
    return true;
}

bool league_read_standings(const std::string& gamedir, std::vector<league_standing>* rows,
                           std::string* why)
{
    // Read-only settings for the whole function; the destructor restores the old ones on every
    // return.
    league_borrow borrow(1);
    rows->clear();
    league_table lt;
    if (!league_open(gamedir, false, &lt, why)) {
        // No league table yet: nothing exchanged so far.
        const std::string base = (gamedir.empty() ? std::string(".") : gamedir) + "/league.dbf";
        // Only a file that does not exist counts as an empty league. For any other failure the
        // reason from league_open stands.
        if (access(base.c_str(), F_OK) != 0 && errno == ENOENT) {
            why->clear();
            return true;
        }
        return false;
    }
    // Fetched before the tag is selected, because league_boards selects record order and moves the
    // position.
    const std::vector<league_board> boards = league_boards(&lt);
    // In the score tag's order; a sound tag reaches every record once, so more steps than
    // records is a damaged index and the listing is refused rather than walked for ever.
    tb_select(lt.t, lt.by_score);
    long limit = tb_reccount(lt.t), steps = 0;
    for (tb_top(lt.t); !tb_eof(lt.t) && tb_error() == 0; tb_skip(lt.t, 1)) {
        // The count is read again before refusing, since another run may append meanwhile. With a
        // limit of 100, step 101 asks again: 103 lets the walk go on, 100 ends it.
        if (++steps > limit && steps > (limit = tb_reccount(lt.t))) {
            *why = "the league table's l_score tag lists more records than the table holds";
            league_close(&lt);
            return false;
        }
        league_standing s;
        if (tb_deleted(lt.t) || text_of(lt.kind) != "P" || !addr_of(&lt, &s.board))
            continue;
        s.alias = text_of(lt.name);
        s.score = fld_long(lt.score);
        s.date = fld_long(lt.date);
        // The address stands in for the name when the table has no record for the player's board.
        s.board_name = league_addr_text(s.board);
        for (const league_board& b : boards)
            if (b.addr == s.board)
                s.board_name = b.name;
        rows->push_back(std::move(s));
    }
    // Taken before the table is closed, so that the result and its text belong to the walk. On
    // false, *rows keeps what was read up to the error.
    const bool ok = tb_error() == 0;
    if (!ok)
        *why = league_engine_text("reading the league table");
    league_close(&lt);
    return ok;
}
