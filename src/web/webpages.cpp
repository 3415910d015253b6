// standings.html and hiscores.html: the players and the high scorers at resets read from their
// tables, turned into two static pages (CP437 names in UTF-8, markup removed, HTML escaped) and
// each written through a temporary file that is renamed into place.
#include "web/webpages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cp437/cp437.h"
#include "schema/schema.h"
#include "sys/sys.h"
#include "tables/tables.h"

namespace {

// Only this much of a name is printed by the door's listings: 36 bytes of an alias or a name in
// the standings, 12 of a high scorer's alias.
constexpr size_t STANDINGS_NAME_MAX = 36;
constexpr size_t HISCORE_NAME_MAX = 12;

void append_escaped(std::string& out, unsigned char ch)
{
    switch (ch) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: {
        char utf8[4];
        out.append(utf8, dk_cp437_utf8(ch, utf8));
        break;
    }
    }
}

// Text of the program's own (headings, the time written): plain ASCII, escaped all the same.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text)
        append_escaped(out, static_cast<unsigned char>(c));
    return out;
}

// The page's tables are opened read-only and shared, with a bounded wait for a lock held by a
// node (a few seconds). It reads them aside from the program's own work (tb_aside_scope):
// errors kept for the page's report instead of shown (the door's report would wait for a key at
// the console), the program's error state as it was when the reading ends.
const tb_open_options page_open = {.exclusive = 0, .read_only = 1, .auto_open = 1, .lock_attempts = 50};

std::string engine_text(const std::string& table)
{
    const char* text = tb_error_text();
    std::string why = "reading " + table + ": ";
    why += (text != nullptr && *text != '\0') ? text : "table error " + std::to_string(tb_error());
    return why;
}

// The names of one table's fields, in the order name, score, month, day, year, and its order tag.
struct table_names {
    const char* table;
    const char* name;
    const char* score;
    const char* month;
    const char* day;
    const char* year;
    const char* tag;
    size_t name_max;
};

const table_names players_names = {schema_players.table, schema_players.alias, schema_players.score,
                                   schema_players.month, schema_players.day,   schema_players.year,
                                   schema_players.score, STANDINGS_NAME_MAX};
const table_names hiscore_names = {schema_hiscore.table, schema_hiscore.alias, schema_hiscore.score,
                                   schema_hiscore.month, schema_hiscore.day,   schema_hiscore.year,
                                   schema_hiscore.score, HISCORE_NAME_MAX};

bool read_table(const std::string& gamedir, const table_names& n, std::vector<web_row>* rows,
                std::string* why)
{
    const tb_aside_scope aside;
    rows->clear();
    const std::string path = (gamedir.empty() ? std::string(".") : gamedir) + "/" + n.table;
    tb_table* t = tb_open_with(path.c_str(), page_open);
    if (t == nullptr) {
        *why = engine_text(path);
        return false;
    }
    tb_field* name = tb_field_get(t, n.name);
    tb_field* score = tb_field_get(t, n.score);
    tb_field* month = tb_field_get(t, n.month);
    tb_field* day = tb_field_get(t, n.day);
    tb_field* year = tb_field_get(t, n.year);
    tb_tag* tag = tb_tag_get(t, n.tag);
    bool ok = name && score && month && day && year && tag;
    if (ok) {
        tb_select(t, tag);
        // A sound tag reaches every record once; more steps than records means a damaged index,
        // and the page is refused rather than the walk going round for ever. A node may append
        // a new player meanwhile, so the count is taken again before the walk is given up.
        long limit = tb_reccount(t);
        long steps = 0;
        for (tb_top(t); !tb_eof(t) && tb_error() == 0; tb_skip(t, 1)) {
            if (++steps > limit && steps > (limit = tb_reccount(t))) {
                *why = path + ": its " + n.tag + " tag lists more records than the table holds";
                tb_close(t);
                return false;
            }
            // The next skips in one look at the index instead of a look each.
            if (steps % 64 == 1)
                tb_look_ahead(t, 64, nullptr);
            if (tb_deleted(t))
                continue;
            char text[STANDINGS_NAME_MAX + 1];
            fld_ncpy(name, text, n.name_max + 1);
            tb_trim(text);
            web_row r;
            r.name = text;
            r.score = fld_long(score);
            r.month = fld_int(month);
            r.day = fld_int(day);
            r.year = fld_int(year);
            rows->push_back(std::move(r));
        }
        ok = tb_error() == 0;
    }
    if (!ok)
        *why = engine_text(path);
    tb_close(t);
    return ok;
}

// Month first, as the door shows it; a valid date also carries its ISO form for the browser.
std::string date_cell(const web_row& r)
{
    char shown[40];
    std::snprintf(shown, sizeof shown, "%d/%d/%d", r.month, r.day, r.year);
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31 || r.year < 1 || r.year > 9999)
        return shown;
    char iso[16];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", r.year, r.month, r.day);
    return std::string("<time datetime=\"") + iso + "\">" + shown + "</time>";
}

const char* const page_style =
    "body{margin:0;background:#efe0c2;color:#3b2a1a;"
    "font-family:Georgia,\"DejaVu Serif\",serif}\n"
    "main{max-width:44em;margin:2em auto;padding:1.2em 2em 1.5em;background:#fbf5e9;"
    "border:4px double #8a5a2b}\n"
    "h1{margin:0 0 .2em;font-size:1.9em;color:#7a3e12;text-align:center;letter-spacing:.04em}\n"
    "nav{text-align:center;margin-bottom:1em}\n"
    "a{color:#7a3e12}\n"
    "table{width:100%;border-collapse:collapse}\n"
    "th{text-align:left;border-bottom:2px solid #8a5a2b;padding:.3em .6em}\n"
    "td{padding:.25em .6em;border-bottom:1px dotted #c9a97a}\n"
    "td.name{white-space:pre;font-family:\"DejaVu Sans Mono\",monospace}\n"
    ".num{text-align:right;font-variant-numeric:tabular-nums}\n"
    "tbody tr:nth-child(even) td{background:#f5ead3}\n"
    "footer{margin-top:1em;font-size:.85em;color:#7d6548;text-align:center}\n";

struct page_words {
    const char* title;
    const char* other_href;
    const char* other_title;
    const char* score_heading;
    const char* date_heading;
};

std::string page(const page_words& w, const std::vector<web_row>& rows, const std::string& written,
                 const web_markup& markup)
{
    std::string out;
    out.reserve(2048 + rows.size() * 160);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // The pages carry names that callers chose: even a fault in the escaping could not make the
    // browser run anything or fetch from elsewhere.
    out += "<meta http-equiv=\"Content-Security-Policy\" "
           "content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>" + escaped(w.title) + "</title>\n<style>\n";
    out += page_style;
    out += "</style>\n</head>\n<body>\n<main>\n";
    out += "<h1>" + escaped(w.title) + "</h1>\n";
    out += std::string("<nav><a href=\"") + w.other_href + "\">" + escaped(w.other_title) +
           "</a></nav>\n";
    out += "<table>\n<thead><tr><th>Player:</th><th class=\"num\">" + escaped(w.score_heading) +
           "</th><th>" + escaped(w.date_heading) + "</th></tr></thead>\n<tbody>\n";
    if (rows.empty())
        out += "<tr><td colspan=\"3\">NONE YET!</td></tr>\n";
    for (const web_row& r : rows) {
        out += "<tr><td class=\"name\">" + web_name_html(r.name, markup) + "</td><td class=\"num\">" +
               std::to_string(r.score) + "</td><td>" + date_cell(r) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
    out += "<footer>Written " + escaped(written) + "</footer>\n";
    out += "</main>\n</body>\n</html>\n";
    return out;
}

void add_reason(std::string* why, const std::string& reason)
{
    if (!why->empty())
        *why += '\n';
    *why += reason;
}

}  // namespace

const char* web_page_style(void)
{
    return page_style;
}

std::string web_name_html(std::string_view cp437, const web_markup& markup)
{
    std::string out;
    size_t i = 0;
    while (i < cp437.size()) {
        const char c = cp437[i];
        if (markup.delimiter != '\0' && c == markup.delimiter) {
            // A description runs to the next delimiter, or to the end of the text.
            const size_t close = cp437.find(markup.delimiter, i + 1);
            i = close == std::string_view::npos ? cp437.size() : close + 1;
        } else if (markup.prefix != '\0' && c == markup.prefix) {
            i += 2;   // the prefix and its raw attribute byte
        } else {
            append_escaped(out, static_cast<unsigned char>(c));
            ++i;
        }
    }
    return out;
}

bool web_read_standings(const std::string& gamedir, std::vector<web_row>* rows, std::string* why)
{
    return read_table(gamedir, players_names, rows, why);
}

bool web_read_hiscores(const std::string& gamedir, std::vector<web_row>* rows, std::string* why)
{
    return read_table(gamedir, hiscore_names, rows, why);
}

std::string web_standings_page(const std::vector<web_row>& rows, const std::string& written,
                               const web_markup& markup)
{
    return page({"Tumbleweed Trail Scores", "hiscores.html", "High Scorers at Resets", "Points:",
                 "Last Played:"},
                rows, written, markup);
}

std::string web_hiscores_page(const std::vector<web_row>& rows, const std::string& written,
                              const web_markup& markup)
{
    return page({"High Scorers at Resets", "standings.html", "Tumbleweed Trail Scores",
                 "High Score:", "Date of Play:"},
                rows, written, markup);
}

std::string web_now_text(void)
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    char text[32] = "";
    if (localtime_r(&t, &tm) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

bool web_write_file(const std::string& dir, const std::string& name, const std::string& text,
                    std::string* why)
{
    const std::string base = dir.empty() ? std::string(".") : dir;
    const std::string target = sys_join_path(base, name);
    // A page is for the web server to read: a new one gets the permissions any new file of the
    // sysop's would get, one that is replaced keeps its owner, group and mode.
    if (sys_replace_file(target, text, 0666))
        return true;
    const int err = errno;
    switch (err) {
    case ENOENT: case ENOTDIR: case EACCES: case EPERM: case EROFS: case ELOOP: case ENAMETOOLONG:
        // What stops a file being made in the directory at all.
        *why = "cannot create a file in " + base + ": " + sys_error_text(err);
        break;
    default:
        *why = "cannot write " + target + ": " + sys_error_text(err);
    }
    return false;
}

bool web_write_pages(const std::string& gamedir, const std::string& outdir, std::string* why,
                     const web_markup& markup)
{
    why->clear();
    const std::string written = web_now_text();
    std::vector<web_row> rows;
    std::string reason;

    const bool standings =
        web_read_standings(gamedir, &rows, &reason) &&
        web_write_file(outdir, "standings.html", web_standings_page(rows, written, markup), &reason);
    if (!standings)
        add_reason(why, "standings.html: " + reason);
    reason.clear();
    const bool hiscores =
        web_read_hiscores(gamedir, &rows, &reason) &&
        web_write_file(outdir, "hiscores.html", web_hiscores_page(rows, written, markup), &reason);
    if (!hiscores)
        add_reason(why, "hiscores.html: " + reason);
    return standings && hiscores;
}
