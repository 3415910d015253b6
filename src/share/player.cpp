// The player library: opening the players table, finding the caller's record by name, a new
// caller's alias, the sysop's look-up by alias, removing every player, the maint table around
// the player-number counter, and the privileged callers named by the configuration's "Insider"
// lines.
#include "share/share.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "door/door.h"
#include "league/league.h"
#include "tables/tables.h"
#include "schema/schema.h"

void wql_config_extra(const char* keyword, const char* value)
{
    if (league_keyword(keyword, value))
        return;
    if (keyword == nullptr || value == nullptr)
        return;
    // A sysop who would rather wait for the disk at every flush than at the end of each visit.
    if (strcasecmp(keyword, "SyncEveryFlush") == 0) {
        game.open_options.sync_on_flush = value[0] == '\0' || strcasecmp(value, "yes") == 0 ||
                                          strcasecmp(value, "on") == 0 || strcmp(value, "1") == 0;
        return;
    }
    if (!wql_keyword_known(keyword)) {
        wql_unknown_keyword(keyword);
        return;
    }
    if (strcasecmp(keyword, "Insider") != 0)
        return;
    for (auto& slot : game.insiders) {
        if (slot[0] == '\0') {
            tb_ncpy(slot, value, sizeof slot);
            tb_trim(slot);
            return;
        }
    }
}

int16_t if_insider(void)
{
    const char* name = dk_control.user_name;
    if (name[0] == '\0')
        return 0;
    for (int i = 0; i < 4; ++i)
        if (game.insiders[i][0] != '\0' && std::strcmp(name, game.insiders[i]) == 0)
            return i == 0 ? 2 : 1;
    return 0;
}

void openplayer(void)
{
    wql_open_table(&game.tables.dbf_players, schema_players.table,
                   {{&game.tables.p_name, schema_players.name},
                    {&game.tables.p_alias, schema_players.alias},
                    {&game.tables.p_number, schema_players.number},
                    {&game.tables.p_score, schema_players.score},
                    {&game.tables.p_tries, schema_players.tries},
                    {&game.tables.p_year, schema_players.year},
                    {&game.tables.p_day, schema_players.day},
                    {&game.tables.p_month, schema_players.month},
                    {&game.tables.p_node, schema_players.node},
                    {&game.tables.p_cat1, schema_players.category}},
                   {{&game.tables.tag_p_score, schema_players.score},
                    {&game.tables.tag_p_name, schema_players.name},
                    {&game.tables.tag_p_alias, schema_players.alias}},
                   &game.tables.tag_p_name);
}

// The seek matches any stored name that begins with the caller's, so the records from the one
// found on are walked while they still begin with it, and only an exact name counts.
int16_t findplayer(void)
{
    if (game.tables.dbf_players == nullptr || game.tables.p_name == nullptr ||
        game.tables.tag_p_name == nullptr)
        return 0;
    tb_select(game.tables.dbf_players, game.tables.tag_p_name);
    char want[40];
    size_t width = static_cast<size_t>(fld_len(game.tables.p_name));
    if (width > sizeof want - 1)
        width = sizeof want - 1;
    tb_ncpy(want, dk_control.user_name, width + 1);
    tb_trim(want);
    const size_t len = std::strlen(want);
    if (tb_seek(game.tables.dbf_players, want) != 0)
        return 0;
    while (!tb_eof(game.tables.dbf_players)) {
        char have[40];
        fld_ncpy(game.tables.p_name, have, sizeof have);
        if (std::strncmp(have, want, len) != 0)
            break;
        tb_trim(have);
        if (!tb_deleted(game.tables.dbf_players) && std::strcmp(have, want) == 0)
            return 1;
        if (tb_skip(game.tables.dbf_players, 1) != 0)
            break;
    }
    return 0;
}

int16_t seekplayer(void)
{
    return findplayer() ? 0 : 1;
}

// What an alias may hold: the printable characters up to "z", as ever, and CP437's accented
// letters (Ç to Ü and á to Ñ), as which a UTF-8 caller's é or ñ arrive.
int wql_alias_char(unsigned char c)
{
    if (c >= 0x80)
        return c <= 0x9A || (c >= 0xA0 && c <= 0xA5);
    return c >= 32 && c <= 122;
}

// The caller's record made in one step across the nodes: under the players table's gate the
// caller's name and the alias are looked for once more and, when neither is there, the next
// player number is drawn and the record appended. A second node signing up the same caller, or
// another caller with the same alias, finds this record when its turn at the gate comes.
enum sign_up { SIGN_UP_MADE, SIGN_UP_FOUND, SIGN_UP_TAKEN, SIGN_UP_BLOCKED };

static sign_up sign_up_as(const char* alias)
{
    if (!wql_gate_players())
        return SIGN_UP_BLOCKED;
    sign_up result = SIGN_UP_MADE;
    if (findplayer()) {
        result = SIGN_UP_FOUND;
    } else {
        tb_select(game.tables.dbf_players, game.tables.tag_p_alias);
        if (tb_seek(game.tables.dbf_players, alias) == 0) {
            result = SIGN_UP_TAKEN;
        } else {
            // The counter is raised under the maint record's lock, so two nodes creating
            // players at the same moment never draw the same number.
            maintopen();
            game.tables.m_number = tb_field_get(game.tables.dbf_maint, schema_maint.last_number);
            tb_exit_test();
            const int32_t number = tb_increment_long(game.tables.dbf_maint, game.tables.m_number);
            tb_exit_test();
            maintclose();

            tb_append_start(game.tables.dbf_players);
            tb_blank(game.tables.dbf_players);
            fld_assign(game.tables.p_name, dk_control.user_name);
            fld_assign(game.tables.p_alias, alias);
            fld_assign_long(game.tables.p_number, number);
            caller_clear_points();
            fld_assign_long(game.tables.p_cat1, 0);
            tb_append(game.tables.dbf_players);
            tb_exit_test();
        }
    }
    tb_ungate(game.tables.dbf_players);
    if (result == SIGN_UP_TAKEN)
        tb_select(game.tables.dbf_players, game.tables.tag_p_name);
    return result;
}

int16_t newplayer(void)
{
    char alias[40];
    for (int attempt = 1;; ++attempt) {
        tb_select(game.tables.dbf_players, game.tables.tag_p_alias);
        talk(1, 13, 1);
        colormitem(15);
        alias[0] = '\0';
        dk_input_chars(alias, 12, wql_alias_char);
        alias[12] = '\0';
        tb_trim(alias);
        // The markup characters would colour the standings of every caller the alias is shown to.
        const char markup[] = {dk_control.dk_colour_delimiter, dk_control.dk_colour_char, '\0'};
        if (std::strpbrk(alias, markup) != nullptr) {
            clearset(14, 1);
            dk_printf("`b r`An alias cannot hold ");
            dk_disp_str(markup[0] == markup[1] ? std::string(1, markup[0]).c_str()
                                               : (std::string(1, markup[0]) + " or " + markup[1]).c_str());
            dk_disp_str(".");
            continue;
        }
        if (std::strlen(alias) < 2) {
            if (attempt <= 4)
                talk(static_cast<int16_t>(attempt + 1), 14, 1);
            else if (attempt == 5)
                dk_exit(DK_EXIT_GAME, 0);
            continue;
        }
        // The seek compares over the typed text's length, so an alias that only begins a
        // stored one is refused as taken too. It is asked again under the gate, where another
        // node may have taken it meanwhile.
        if (tb_seek(game.tables.dbf_players, alias) == 0) {
            talk(6, 14, 1);
            continue;
        }
        switch (sign_up_as(alias)) {
        case SIGN_UP_MADE:
        case SIGN_UP_FOUND:
            return 1;
        case SIGN_UP_TAKEN:
            talk(6, 14, 1);
            continue;
        case SIGN_UP_BLOCKED:
            return 0;
        }
    }
}

// lookagent: the sysop's search by alias; 0 with that player current, 1 (the door user's own
// record current) when no live player's alias begins with what was typed.
int16_t lookagent(void)
{
    char alias[40];
    colormitem(14);
    clearscreen(17);
    talk(55, 17, 1);
    dk_set_cursor(17, 29);
    dk_repeat(176, 12);
    dk_set_cursor(17, 29);
    colormitem(15);
    alias[0] = '\0';
    dk_input_chars(alias, 12, wql_alias_char);
    alias[12] = '\0';
    dk_clr_line();

    tb_select(game.tables.dbf_players, game.tables.tag_p_alias);
    if (tb_seek(game.tables.dbf_players, alias) == 0) {
        // A deleted player's alias is blank; pass over such records to a live one that still
        // begins with the typed text.
        const size_t len = std::strlen(alias);
        while (!tb_eof(game.tables.dbf_players) && tb_deleted(game.tables.dbf_players))
            if (tb_skip(game.tables.dbf_players, 1) != 0)
                break;
        if (!tb_eof(game.tables.dbf_players) && !tb_deleted(game.tables.dbf_players) &&
            std::strncmp(fld_str(game.tables.p_alias), alias, len) == 0)
            return 0;
    }
    talk(56, 17, 1);
    seekplayer();
    anykey();
    return 1;
}

void resetplayer(void)
{
    tb_select(game.tables.dbf_players, nullptr);
    tb_top(game.tables.dbf_players);
    if (tb_eof(game.tables.dbf_players))
        return;
    while (!tb_eof(game.tables.dbf_players)) {
        tb_delete(game.tables.dbf_players);
        if (tb_skip(game.tables.dbf_players, 1) != 0)
            break;
    }
    tb_flush(game.tables.dbf_players);

    // A pack needs the table to itself, so it is reopened exclusively for it. While another node
    // holds it open that open fails quietly: the records stay marked (no listing or seek shows
    // them) and the next maintenance run packs them. Either way the table is open shared again.
    tb_close(game.tables.dbf_players);
    game.tables.dbf_players = nullptr;
    {
        const tb_report_scope quiet(nullptr);
        const wql_exclusive_scope alone(1);
        if (tb_table* t = tb_open_with(schema_players.table, game.open_options)) {
            tb_pack(t);
            tb_close(t);
        }
    }
    tb_error_clear();
    openplayer();
}

void maintopen(void)
{
    game.tables.dbf_maint = tb_open_with(schema_maint.table, game.open_options);
    tb_exit_test();
    tb_top(game.tables.dbf_maint);
}

void maintclose(void)
{
    if (game.tables.dbf_maint == nullptr)
        return;
    // A player number issued is never issued again after a power loss.
    tb_sync(game.tables.dbf_maint);
    tb_unlock(game.tables.dbf_maint);
    tb_close(game.tables.dbf_maint);
    game.tables.dbf_maint = nullptr;
    game.tables.m_year = game.tables.m_month = game.tables.m_day = game.tables.m_number = nullptr;
}
