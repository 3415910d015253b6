// The standings on the web: standings.html and hiscores.html written from the players and the
// high-scorer tables, for a web server to hand out. Shared by the maintenance run and the table
// tool, so it needs nothing of the door kit: only the tables and the CP437 glyph table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One row of either page, read from a table; name holds the field's CP437 bytes as stored.
struct web_row {
    std::string name;         // p_alias or d_alias, trailing blanks removed
    long score = 0;
    int month = 0, day = 0, year = 0;
};

// The game's colour markup: a description between two delimiters, or the prefix and one byte.
struct web_markup {
    char delimiter = '`';
    char prefix = '@';
};

// A stored name as other callers see it in the door, ready to put in a page: the colour markup
// removed, every CP437 byte as its glyph in UTF-8 (control bytes included), and the five
// characters that mean something to HTML escaped.
std::string web_name_html(std::string_view cp437, const web_markup& markup = {});

// The players in the descending score tag's order, deleted ones passed over; the high scorers in
// the "d_score" tag's order. gamedir is where the tables are ("." for the working directory).
// false with the reason in *why when a table cannot be read.
bool web_read_standings(const std::string& gamedir, std::vector<web_row>* rows, std::string* why);
bool web_read_hiscores(const std::string& gamedir, std::vector<web_row>* rows, std::string* why);

// The pages themselves: static HTML5, UTF-8, inline style, no script. `written` is shown at the
// foot of the page ("2026-06-01 04:30").
std::string web_standings_page(const std::vector<web_row>& rows, const std::string& written,
                               const web_markup& markup = {});
std::string web_hiscores_page(const std::vector<web_row>& rows, const std::string& written,
                              const web_markup& markup = {});

// The local time a page was written, as the pages' footers show it ("2026-12-22 12:40").
std::string web_now_text(void);

// The pages' shared style sheet, for the other pages of the game's (league.html).
const char* web_page_style(void);

// Writes text to dir/name through a temporary file in dir, synced and renamed into place, so that
// a reader (a web server, binkd sending a league packet) never takes half a file. false with the reason in *why.
bool web_write_file(const std::string& dir, const std::string& name, const std::string& text,
                    std::string* why);

// Both pages from the tables in gamedir into outdir. Each page is written or fails on its own;
// false when either failed, with every reason in *why (one a line). The table library's report
// and recorded error are as they were afterwards.
bool web_write_pages(const std::string& gamedir, const std::string& outdir, std::string* why,
                     const web_markup& markup = {});
