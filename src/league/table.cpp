// The league table: league.dbf and league.cdx in the game directory (its fields in the game's
// schema), made by the first league run, read by the listing and the web page, changed only by
// an exchange or the table tool. Counts are kept as twenty digits of text, so that a 64-bit count
// is held whole.
#include "league/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "schema/schema.h"
#include "sys/sys.h"
#include "tables/admin.h"

namespace {

// Copies a field's text out and trims the padding that fills a fixed-width field. The widest text
// field in the league's schema is 36 characters, so 64 bytes hold its value and the terminator.
std::string text_of(tb_field* f)
{
    char buf[64];
    fld_ncpy(f, buf, sizeof buf);
    tb_trim(buf);
    return buf;
}

// Reads a count back from its digits: "00000000000000000042" gives 42. One character that is not a
// digit makes the whole value 0, so "12a" is 0 and not 12, and a blank field is 0 as well. Callers
// therefore cannot tell an unreadable count from a true zero.
uint64_t count_of(tb_field* f)
{
    uint64_t n = 0;
    for (char c : text_of(f)) {
        // The size is tested before the multiply: once n is above a tenth of the limit, a further
        // digit turns the result into 0.
        if (c < '0' || c > '9' || n > LEAGUE_COUNT_MAX / 10)
            return 0;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// Writes a count as exactly twenty digits, the width of l_count: 42 becomes
// "00000000000000000042". Twenty digits are also what the largest 64-bit value needs, so no count
// is cut short.
void set_count(tb_field* f, uint64_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(n));
    fld_assign(f, text);
}

// A field without text gives a space, which matches none of the kind letters, so the readers pass
// over such a record.
char kind_of(league_table* lt)
{
    const char* k = fld_str(lt->kind);
    return k != nullptr ? k[0] : ' ';
}

bool addr_of(league_table* lt, league_addr* a)
{
    return league_parse_addr(text_of(lt->addr), a);
}

// Tests the engine once after a whole run of calls and turns a failure into text for the caller.
// The text is built before the error is cleared, since clearing loses it; clearing then keeps this
// failure from being blamed on the next operation. On success *why is left as it was.
bool engine_ok(const char* what, std::string* why)
{
    if (tb_error() == 0)
        return true;
    *why = league_engine_text(what);
    tb_error_clear();
    return false;
}

// Appends a blank record of a kind for a board; the caller assigns the rest.
void append_start(league_table* lt, char kind, const league_addr& a)
{
    // Blanking has to come before the assignments, or it would wipe them. Fields a kind does not
    // use, such as the season's name and score, stay blank. The record is complete only when the
    // caller has called tb_append.
    tb_append_start(lt->t);
    tb_blank(lt->t);
    const char k[2] = {kind, '\0'};
    fld_assign(lt->kind, k);
    fld_assign(lt->addr, league_addr_text(a).c_str());
}

}  // namespace

league_borrow::league_borrow(int read_only)
    : open{.exclusive = 0, .read_only = read_only, .auto_open = 1, .lock_attempts = 50}
{
}

// Must be called while the error is still set, so before tb_error_clear. Without a text from the
// engine it falls back on the number, as in "league: table error 5".
std::string league_engine_text(const std::string& what)
{
    const char* text = tb_error_text();
    return what + ": " +
           ((text != nullptr && *text != '\0') ? std::string(text)
                                               : "table error " + std::to_string(tb_error()));
}

// Opens the table and looks up its fields and score tag; with create set, a failed open is
// followed by an attempt to make the table and a second open. On false, *lt is empty, nothing is
// left open and *why holds the reason. On true the caller owns the open table and ends with
// league_close.
bool league_open(const std::string& gamedir, const tb_open_options& how, bool create,
                 league_table* lt, std::string* why)
{
    *lt = league_table{};
    const std::string base =
        sys_join_path(gamedir.empty() ? std::string(".") : gamedir, schema_league.table);
    // An error left by earlier work would otherwise be taken for a failure of this open at the
    // check after the field lookups.
    tb_error_clear();
    // The engine follows links and would wait on a FIFO: the league's table is only ever a
    // plain file of the game directory.
    for (const char* ext : {".dbf", ".cdx"}) {
        struct stat st;
        // lstat looks at a link itself, not at its target. A file that does not exist makes lstat
        // fail and passes, which leaves room for creating it.
        if (::lstat((base + ext).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            *why = base + ext + " is not a plain file (a link, a FIFO or a device): the league "
                   "does not open it";
            return false;
        }
    }
    lt->t = tb_open_with(base.c_str(), how);
    if (lt->t == nullptr && create) {
        tb_error_clear();
        // A second run making it at the same moment finds it made: open what is there.
        const schema_table& l = schema_league_table();
        if (tb_create(base.c_str(), l.fields.data(), static_cast<int>(l.fields.size()),
                      l.tags.data(), static_cast<int>(l.tags.size())) != 0) {
            // Not reported here: the open that follows decides, and its error is the one the
            // caller sees.
            tb_error_clear();
        } else {
            // Made by a root run, the table is still the game's: its players table's owner.
            const std::string like = league_owner_model(gamedir);
            for (const char* ext : {".dbf", ".cdx"}) {
                // Ownership is set through the descriptor, so the file that was checked is the
                // file that is changed. One that cannot be opened is passed over and does not fail
                // the open.
                const int fd = sys_open(base + ext, SYS_NOFOLLOW | SYS_REGULAR);
                if (fd >= 0) {
                    league_give_owner(fd, like, 0660);
                    sys_close(fd);
                }
            }
        }
        lt->t = tb_open_with(base.c_str(), how);
    }
    if (lt->t == nullptr) {
        *why = league_engine_text(base);
        tb_error_clear();
        return false;
    }
    lt->kind = tb_field_get(lt->t, schema_league.kind);
    lt->addr = tb_field_get(lt->t, schema_league.addr);
    lt->name = tb_field_get(lt->t, schema_league.name);
    lt->score = tb_field_get(lt->t, schema_league.score);
    lt->date = tb_field_get(lt->t, schema_league.date);
    lt->count = tb_field_get(lt->t, schema_league.count);
    lt->sysop = tb_field_get(lt->t, schema_league.sysop);
    lt->place = tb_field_get(lt->t, schema_league.place);
    lt->by_score = tb_tag_get(lt->t, schema_league.score);
    // The count and place fields tell the present layout from an earlier one. A missing count
    // field gives the layout message whatever the engine reports; with it present, an engine error
    // is told in the engine's own words.
    if (tb_error() != 0 || lt->count == nullptr || lt->place == nullptr) {
        *why = tb_error() != 0 && lt->count != nullptr
                   ? league_engine_text(base)
                   : base + ".dbf has the layout of an earlier league version: remove league.dbf "
                            "and league.cdx, and the next runs build it again from the packets";
        tb_error_clear();
        league_close(lt);
        return false;
    }
    tb_select(lt->t, nullptr);
    return true;
}

// Emptying *lt drops the field and tag handles along with the table they belong to. With no table
// open it only resets the struct, so a second call does nothing more.
void league_close(league_table* lt)
{
    if (lt->t != nullptr)
        tb_close(lt->t);
    *lt = league_table{};
}

// Collects the live board records in record order. Like the other walks here it stops at the first
// engine error and returns what it has so far, leaving the error set for the caller to find.
std::vector<league_board> league_boards(league_table* lt)
{
    std::vector<league_board> out;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        league_board b;
        if (tb_deleted(lt->t) || kind_of(lt) != 'B' || !addr_of(lt, &b.addr))
            continue;
        b.name = text_of(lt->name);
        b.sysop = text_of(lt->sysop);
        b.location = text_of(lt->place);
        // A board's record has no points of its own: its score field carries the number of its
        // players.
        b.players = fld_long(lt->score);
        b.seq = count_of(lt->count);
        b.date = fld_long(lt->date);
        out.push_back(b);
    }
    return out;
}

// Gives 0 for a board with no record, the same as for one whose count is 0 or unreadable. Should a
// board have two records, the first one counts.
uint64_t league_board_seq(league_table* lt, const league_addr& a)
{
    for (const league_board& b : league_boards(lt))
        if (b.addr == a)
            return b.seq;
    return 0;
}

std::vector<league_row> league_rows(league_table* lt)
{
    std::vector<league_row> out;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        league_row r;
        if (tb_deleted(lt->t) || kind_of(lt) != 'P' || !addr_of(lt, &r.board))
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
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1))
        ++*(tb_deleted(lt->t) ? deleted : live);
}

// Marks the chosen records as deleted and returns how many. They keep their place in the table,
// which is why the walks test tb_deleted and why record numbers taken earlier still hold. Nothing
// is synced here.
long league_drop(league_table* lt, const std::function<bool(char, const league_addr&)>& drop)
{
    long n = 0;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        league_addr a;
        if (tb_deleted(lt->t))
            continue;
        // The readers skip a record whose address does not parse; here it is still offered, under
        // a default address, so that a caller choosing by kind alone can drop it too.
        if (!addr_of(lt, &a))
            a = league_addr{};
        if (drop(kind_of(lt), a)) {
            tb_delete(lt->t);
            ++n;
        }
    }
    return n;
}

namespace {

// Fills everything but the kind and address, so it serves both a record just started and one that
// already exists.
void put_board(league_table* lt, const league_board& b)
{
    fld_assign(lt->name, b.name.c_str());
    fld_assign(lt->sysop, b.sysop.c_str());
    fld_assign(lt->place, b.location.c_str());
    // Capped while still 64 bits wide: a cast made first could wrap a large number into a wrong
    // one.
    fld_assign_long(lt->score, static_cast<int32_t>(std::min<int64_t>(b.players, LEAGUE_SCORE_MAX)));
    fld_assign_long(lt->date, b.date);
    set_count(lt->count, b.seq);
}

// The record number of a board's record, 0 when it has none.
long board_record(league_table* lt, const league_addr& a)
{
    // Compares with the same text form append_start stores, so no address has to be parsed on the
    // way.
    const std::string addr = league_addr_text(a);
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1))
        if (!tb_deleted(lt->t) && kind_of(lt) == 'B' && text_of(lt->addr) == addr)
            return tb_recno(lt->t);
    return 0;
}

}  // namespace

// Makes rows the board's whole list of players: the old ones are dropped, the new ones appended,
// and the board's own record is written last. An empty list leaves the board with no players. The
// count is set to b.seq even when that is lower than the stored one, unlike in league_raise_seq.
bool league_replace(league_table* lt, const league_board& b, const std::vector<league_row>& rows,
                    std::string* why)
{
    // Looked up first, because the drop and the appends below move the current record.
    const long board_rec = board_record(lt, b.addr);
    league_drop(lt, [&](char kind, const league_addr& a) { return kind == 'P' && a == b.addr; });
    for (const league_row& r : rows) {
        if (!(r.board == b.addr))
            continue;
        append_start(lt, 'P', b.addr);
        fld_assign(lt->name, r.alias.c_str());
        // Kept within 0 and LEAGUE_SCORE_MAX before narrowing, so -5 is stored as 0.
        fld_assign_long(lt->score, static_cast<int32_t>(std::clamp<int64_t>(r.score, 0, LEAGUE_SCORE_MAX)));
        fld_assign_long(lt->date, r.date);
        tb_append(lt->t);
    }
    // A known board keeps its one record, made current again and overwritten; only a new board
    // gets an append.
    if (board_rec != 0)
        tb_go(lt->t, board_rec);
    else
        append_start(lt, 'B', b.addr);
    put_board(lt, b);
    if (board_rec == 0)
        tb_append(lt->t);
    // On the disk before the packet that brought it is deleted: a power loss then loses neither.
    tb_sync(lt->t);
    return engine_ok("writing the league table", why);
}

// Moves a board's count forward and never back: with 7 stored, 5 changes nothing and 9 is written.
// A known board's other fields stay as they are, while an unknown board is added with all that b
// holds.
bool league_raise_seq(league_table* lt, const league_board& b, std::string* why)
{
    const long rec = board_record(lt, b.addr);
    if (rec != 0) {
        tb_go(lt->t, rec);
        if (count_of(lt->count) >= b.seq)
            return true;
        set_count(lt->count, b.seq);
    } else {
        append_start(lt, 'B', b.addr);
        put_board(lt, b);
        tb_append(lt->t);
    }
    tb_sync(lt->t);
    return engine_ok("writing the league table", why);
}

// The season's record has no address to check. If several are live the last one wins, and with
// none the result is a default league_season.
league_season league_season_of(league_table* lt)
{
    league_season s;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        if (!tb_deleted(lt->t) && kind_of(lt) == 'S') {
            s.number = count_of(lt->count);
            s.start = fld_long(lt->date);
        }
    }
    return s;
}

// The old record is dropped first so that one live season remains. Neither this nor the setters
// for champions and baselines syncs; league_commit does that once for them all.
bool league_set_season(league_table* lt, const league_season& s, std::string* why)
{
    league_drop(lt, [](char kind, const league_addr&) { return kind == 'S'; });
    append_start(lt, 'S', league_addr{});
    set_count(lt->count, s.number);
    fld_assign_long(lt->date, s.start);
    tb_append(lt->t);
    return engine_ok("writing the league table", why);
}

std::vector<league_champion> league_champions(league_table* lt)
{
    std::vector<league_champion> out;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        league_champion c;
        if (tb_deleted(lt->t) || kind_of(lt) != 'C' || !addr_of(lt, &c.board))
            continue;
        // Capped at 3 before the cast to int, so a stored 7 reads as 3.
        c.rank = static_cast<int>(std::min<uint64_t>(count_of(lt->count), 3));
        c.score = fld_long(lt->score);
        c.alias = text_of(lt->name);
        c.board_name = text_of(lt->sysop);
        out.push_back(c);
    }
    // Stable, so champions of equal rank stay in record order.
    std::stable_sort(out.begin(), out.end(),
                     [](const league_champion& a, const league_champion& b) { return a.rank < b.rank; });
    return out;
}

bool league_set_champions(league_table* lt, const std::vector<league_champion>& champions,
                          std::string* why)
{
    league_drop(lt, [](char kind, const league_addr&) { return kind == 'C'; });
    for (const league_champion& c : champions) {
        append_start(lt, 'C', c.board);
        set_count(lt->count, static_cast<uint64_t>(c.rank));
        fld_assign_long(lt->score, static_cast<int32_t>(std::clamp<int64_t>(c.score, 0, LEAGUE_SCORE_MAX)));
        fld_assign(lt->name, c.alias.c_str());
        fld_assign(lt->sysop, c.board_name.c_str());
        tb_append(lt->t);
    }
    return engine_ok("writing the league table", why);
}

// Only alias and score are filled in; the address is not parsed, so a bad one does not lose the
// player.
std::vector<league_row> league_baselines(league_table* lt)
{
    std::vector<league_row> out;
    tb_select(lt->t, nullptr);
    for (tb_top(lt->t); !tb_eof(lt->t) && tb_error() == 0; tb_skip(lt->t, 1)) {
        if (tb_deleted(lt->t) || kind_of(lt) != 'Z')
            continue;
        league_row r;
        r.alias = text_of(lt->name);
        r.score = fld_long(lt->score);
        out.push_back(r);
    }
    return out;
}

bool league_set_baselines(league_table* lt, const std::vector<league_row>& rows, std::string* why)
{
    league_drop(lt, [](char kind, const league_addr&) { return kind == 'Z'; });
    for (const league_row& r : rows) {
        append_start(lt, 'Z', r.board);
        fld_assign(lt->name, r.alias.c_str());
        fld_assign_long(lt->score, static_cast<int32_t>(std::clamp<int64_t>(r.score, 0, LEAGUE_SCORE_MAX)));
        tb_append(lt->t);
    }
    return engine_ok("writing the league table", why);
}

bool league_commit(league_table* lt, std::string* why)
{
    tb_sync(lt->t);
    return engine_ok("writing the league table", why);
}

bool league_read_view(const std::string& gamedir, league_view* view, std::string* why)
{
    league_borrow borrow(1);
    *view = league_view{};
    league_table lt;
    // Opened without create, so looking at the standings never makes a table.
    if (!league_open(gamedir, borrow.open, false, &lt, why)) {
        // No league table yet: nothing exchanged so far.
        const std::string base = (gamedir.empty() ? std::string(".") : gamedir) + "/league.dbf";
        // errno is read straight after access, before another call can change it. Only a file that
        // is truly absent counts as an empty league; any other failure to open is passed on.
        if (access(base.c_str(), F_OK) != 0 && errno == ENOENT) {
            why->clear();
            return true;
        }
        return false;
    }
    const std::vector<league_board> boards = league_boards(&lt);
    for (const league_board& b : boards)
        view->boards.push_back({b, 0, 0, 0});
    // The readers each go back to record order, so they must run before the score tag is selected.
    view->champions = league_champions(&lt);
    view->season = league_season_of(&lt);
    // In the score tag's order; a sound tag reaches every record once, so more steps than
    // records is a damaged index and the listing is refused rather than walked for ever.
    tb_select(lt.t, lt.by_score);
    long limit = tb_reccount(lt.t), steps = 0;
    for (tb_top(lt.t); !tb_eof(lt.t) && tb_error() == 0; tb_skip(lt.t, 1)) {
        // The count is read again before giving up, since records may be added during the walk.
        // With 10 records, step 11 asks again: if there are now 11 the walk goes on, if still 10
        // it is refused.
        if (++steps > limit && steps > (limit = tb_reccount(lt.t))) {
            *why = "the league table's l_score tag lists more records than the table holds";
            league_close(&lt);
            return false;
        }
        league_standing s;
        if (tb_deleted(lt.t) || kind_of(&lt) != 'P' || !addr_of(&lt, &s.board))
            continue;
        s.alias = text_of(lt.name);
        s.score = fld_long(lt.score);
        s.date = fld_long(lt.date);
        // A player whose board has no record is shown with the board's address for a name.
        s.board_name = league_addr_text(s.board);
        for (league_board_view& b : view->boards) {
            if (b.board.addr == s.board) {
                s.board_name = b.board.name;
                // Highest first, so a board's first five are its best five.
                b.total += s.score;
                // rows is tested before it is raised, so values 0 to 4 let five scores in: 90, 80,
                // 70, 60, 50 and 40 give a best5 of 350 and a total of 390.
                if (b.rows++ < 5)
                    b.best5 += s.score;
            }
        }
        view->rows.push_back(std::move(s));
    }
    // Taken before the close, so that closing cannot alter the answer. What was read up to an
    // error is still ranked below, but the result is false.
    const bool ok = tb_error() == 0;
    if (!ok)
        *why = league_engine_text("reading the league table");
    league_close(&lt);
    // Both rankings: a board of many players leads by total, one of a few strong players may
    // lead by its best five.
    auto& ranked = view->boards;
    // Two sorts over one list: the first only hands out rank_best5, the second sets the order the
    // caller gets. With A at total 500 and best5 300, and B at 400 and 400, A is listed first with
    // ranks 1 by total and 2 by best five.
    std::stable_sort(ranked.begin(), ranked.end(), [](const league_board_view& a, const league_board_view& b) {
        return a.best5 > b.best5;
    });
    for (size_t i = 0; i < ranked.size(); ++i)
        ranked[i].rank_best5 = static_cast<int>(i) + 1;
    std::stable_sort(ranked.begin(), ranked.end(), [](const league_board_view& a, const league_board_view& b) {
        return a.total != b.total ? a.total > b.total : a.best5 > b.best5;
    });
    for (size_t i = 0; i < ranked.size(); ++i)
        ranked[i].rank_total = static_cast<int>(i) + 1;
    return ok;
}

// The rows are handed over even on failure, replacing what *rows held, so the caller must look at
// the result.
bool league_read_standings(const std::string& gamedir, std::vector<league_standing>* rows,
                           std::string* why)
{
    league_view view;
    const bool ok = league_read_view(gamedir, &view, why);
    *rows = std::move(view.rows);
    return ok;
}
