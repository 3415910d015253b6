// league.html: the league's standings from the league table as a static page in the style of
// the standings pages, each alias with its board's name, then the boards' table and the last
// season's champions; names from other boards are shown as their glyphs and escaped like any
// caller's alias.
#include "league/league.h"

#include <cstdio>

#include "web/webpages.h"

namespace {

std::string plain_html(std::string_view text)
{
    // Markup was removed by the sending board; what arrives is shown as it is.
    return web_name_html(text, web_markup{'\0', '\0'});
}

// Splits a CCYYMMDD number by division: 20240309 gives 2024, 3 and 9, shown as 3/9/2024 with
// 2024-03-09 in the datetime attribute for programs. Zero, a negative number or a day not in the
// calendar gives an empty cell.
std::string date_cell(int32_t date)
{
    if (date <= 0 || !league_real_date(date))
        return "";
    const int y = date / 10000, m = date / 100 % 100, d = date % 100;
    char shown[40], iso[16];
    std::snprintf(shown, sizeof shown, "%d/%d/%d", m, d, y);
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", y, m, d);
    return std::string("<time datetime=\"") + iso + "\">" + shown + "</time>";
}

std::string num(int64_t n)
{
    return std::to_string(n);
}

}  // namespace

// Builds the whole page in memory from the view alone, touching neither table nor disk. Rows and
// boards come out in the order league_read_view left them, so nothing is sorted here.
std::string league_page(const league_view& view, const std::string& league_name,
                        const std::string& written)
{
    const std::string title = plain_html(league_name);
    std::string out;
    // A rough guess that saves regrowing the string: 100 players and 10 boards reserve 27096
    // bytes. A longer page simply grows past it.
    out.reserve(4096 + view.rows.size() * 200 + view.boards.size() * 300);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // The policy lets the browser load nothing but the inline style sheet below. A script, an
    // image or a linked style sheet added to this page would be blocked until the policy is
    // changed as well.
    out += "<meta http-equiv=\"Content-Security-Policy\" "
           "content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>" + title + "</title>\n<style>\n";
    out += web_page_style();
    out += "</style>\n</head>\n<body>\n<main>\n";
    out += "<h1>" + title + "</h1>\n";
    out += "<nav><a href=\"standings.html\">Tumbleweed Trail Scores</a></nav>\n";
    // Number 0 means no season has been set, and the line is left out.
    if (view.season.number > 0)
        out += "<p>Season " + std::to_string(view.season.number) + ", since " +
               date_cell(view.season.start) + "</p>\n";
    out += "<table>\n<thead><tr><th>Player:</th><th>Board:</th><th class=\"num\">Points:</th>"
           "<th>Last Played:</th></tr></thead>\n<tbody>\n";
    // The cell spans the four columns of the heading; a column added there needs this number
    // changed too.
    if (view.rows.empty())
        out += "<tr><td colspan=\"4\">NONE YET!</td></tr>\n";
    for (const league_standing& r : view.rows) {
        out += "<tr><td class=\"name\">" + plain_html(r.alias) + "</td><td>" +
               plain_html(r.board_name) + "</td><td class=\"num\">" + num(r.score) + "</td><td>" +
               date_cell(r.date) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";

    out += "<h2>The boards</h2>\n<table class=\"boards\">\n<thead><tr><th class=\"num\">Rank:</th>"
           "<th>Board:</th><th>Sysop:</th><th>Location:</th><th>Address:</th>"
           "<th class=\"num\">Players:</th><th class=\"num\">Total:</th>"
           "<th class=\"num\">Best Five:</th><th class=\"num\">Best Five Rank:</th>"
           "<th>Last Heard From:</th></tr></thead>\n<tbody>\n";
    // Listed by total, so the first column runs 1, 2, 3, while the best five rank may jump about.
    for (const league_board_view& b : view.boards) {
        out += "<tr><td class=\"num\">" + std::to_string(b.rank_total) + "</td><td class=\"name\">" +
               plain_html(b.board.name) + "</td><td>" + plain_html(b.board.sysop) + "</td><td>" +
               plain_html(b.board.location) + "</td><td>" + league_addr_text(b.board.addr) +
               "</td><td class=\"num\">" + num(b.board.players) + "</td><td class=\"num\">" +
               num(b.total) + "</td><td class=\"num\">" + num(b.best5) + "</td><td class=\"num\">" +
               std::to_string(b.rank_best5) + "</td><td>" + date_cell(b.board.date) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
    if (!view.champions.empty()) {
        // The champions kept in the table are those of the season before the current one: in
        // season 4 the heading says season 3.
        out += "<h2>Champions of season " + std::to_string(view.season.number - 1) +
               "</h2>\n<ol class=\"champions\">\n";
        // The list numbers its entries by position; c.rank shows only through the order they were
        // sorted in.
        for (const league_champion& c : view.champions)
            out += "<li><span class=\"name\">" + plain_html(c.alias) + "</span> of " +
                   plain_html(c.board_name) + ", " + num(c.score) + " points</li>\n";
        out += "</ol>\n";
    }
    out += "<footer>Written " + plain_html(written) + "</footer>\n";
    out += "</main>\n</body>\n</html>\n";
    return out;
}

// The table is read in full before anything is written, so a failed read leaves the page already
// in outdir alone. A game directory with no league table is not a failure: it gives a page saying
// NONE YET!
bool league_write_page(const std::string& gamedir, const std::string& outdir,
                       const std::string& league_name, std::string* why)
{
    league_view view;
    if (!league_read_view(gamedir, &view, why))
        return false;
    return web_write_file(outdir, "league.html", league_page(view, league_name, web_now_text()), why);
}
