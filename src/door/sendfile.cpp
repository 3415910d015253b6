// Screen files: choosing the file by the caller's terminal, sending it line by line with the
// housekeeping, the caller's pause and stop keys, and the page pause prompt.
// The bytes reach the caller unchanged; the local console shows them through the screen model.
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "door/door.h"
#include "door/kit.h"
#include "door/screen.h"
#include "sys/sys.h"

namespace {

// A line is at most this many bytes, its line end included; a longer one goes out in pieces.
constexpr size_t kLineMax = 255;
// Lines are gathered into blocks of about this size: one write per block, not per byte or line.
constexpr size_t kBlockMax = 4096;

// An open screen file read in large chunks and handed out a line at a time.
struct screen_file {
    int fd = -1;
    unsigned char buf[16384];
    size_t pos = 0, len = 0;
    bool done = false;         // end of file or a read error: nothing more comes

    screen_file() = default;
    screen_file(const screen_file&) = delete;
    screen_file& operator=(const screen_file&) = delete;
    ~screen_file()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Opens a regular file only: a directory or a FIFO named like a screen would fail or block.
bool open_screen(screen_file* f, const std::string& path)
{
    if (path.empty())
        return false;
    int fd = sys_open(path, SYS_REGULAR);
    if (fd < 0)
        return false;
    f->fd = fd;
    return true;
}

// Reads the next line (up to kLineMax bytes, through its LF) into *line; false at the end.
bool next_line(screen_file* f, std::string* line)
{
    line->clear();
    while (line->size() < kLineMax) {
        if (f->pos == f->len) {
            if (f->done)
                break;
            long n = sys_read_some(f->fd, f->buf, sizeof f->buf);
            if (n <= 0) {
                // End of file, or a file that cannot be read further: send what was read.
                f->done = true;
                break;
            }
            f->pos = 0;
            f->len = static_cast<size_t>(n);
        }
        const unsigned char* start = f->buf + f->pos;
        size_t avail = f->len - f->pos;
        size_t room = kLineMax - line->size();
        size_t take = avail < room ? avail : room;
        const void* lf = std::memchr(start, '\n', take);
        if (lf)
            take = static_cast<size_t>(static_cast<const unsigned char*>(lf) - start) + 1;
        line->append(reinterpret_cast<const char*>(start), take);
        f->pos += take;
        if (lf)
            break;
    }
    return !line->empty();
}

bool has_extension(const char* name)
{
    // Only the last part of a path counts: "../art/TITLE" has no extension.
    const char* base = std::strrchr(name, '/');
    return std::strchr(base ? base + 1 : name, '.') != nullptr;
}

std::string find_screen(const std::string& name)
{
    std::string path = sys_find_dos_path(name);
    return sys_readable_file(path) ? path : std::string();
}

// The first of the completions the terminal allows that exists; "" when none does.
std::string complete_name(const std::string& name, bool rip, bool avatar, bool ansi)
{
    struct { const char* ext; bool allowed; } order[] = {
        {".RIP", rip}, {".AVT", avatar}, {".ANS", ansi}, {".ASC", true},
    };
    for (const auto& o : order) {
        if (!o.allowed)
            continue;
        std::string path = find_screen(name + o.ext);
        if (!path.empty())
            return path;
    }
    return "";
}

bool ends_line(const std::string& line)
{
    return !line.empty() && (line.back() == '\n' || line.back() == '\r');
}

bool is_stop_key(unsigned char k)
{
    return k == 's' || k == 'S' || k == 3 || k == 11 || k == 24;
}

void purge_output()
{
    dk_line_discard();
    if (dk_kit.current_line.purge_output)
        dk_kit.current_line.purge_output(dk_kit.current_line.self);
}

// Gathers lines into blocks for the caller, and for the local console unless something else is
// shown there (a RIP screen, which the screen model cannot draw).
struct sender {
    std::string block;         // lines gathered for one write
    bool local_echo = true;

    void flush()
    {
        if (block.empty())
            return;
        dk_disp(block.data(), block.size(), local_echo ? 1 : 0);
        // A long file streams in blocks of its own, so that a stop or pause key acts within a
        // block of where the caller is; a short one shares its write with what follows it.
        if (block.size() >= kBlockMax)
            dk_line_flush();
        block.clear();
    }
    void drop() { block.clear(); }
};

// The page pause prompt; true to go on, false when the caller stops the file.
// *nonstop is set when the caller turns the pausing off for the rest of the file.
bool continue_prompt(bool* nonstop)
{
    // The art may have changed the colour behind the kit's back: what the screen model shows
    // is what is in force, and the prompt's colour must be sent in full.
    uint8_t before = dk_local_screen.attr;
    dk_kit.out.attrib = -1;
    dk_set_attrib(dk_kit.listing.prompt_col);
    dk_disp(dk_kit.listing.prompt, std::strlen(dk_kit.listing.prompt), 1);
    dk_set_attrib(before);

    auto same = [](unsigned char k, char letter) {
        return letter != 0 && std::tolower(k) == std::tolower(static_cast<unsigned char>(letter));
    };
    bool go_on = true;
    for (;;) {
        unsigned char k = dk_get_key(1);
        if (same(k, dk_kit.listing.yes) || k == 13)
            break;
        if (same(k, dk_kit.listing.nonstop)) {
            *nonstop = true;
            break;
        }
        if (same(k, dk_kit.listing.no) || is_stop_key(k)) {
            go_on = false;
            break;
        }
    }
    if (!go_on)
        purge_output();

    std::string erase;
    for (size_t i = 0, n = std::strlen(dk_kit.listing.prompt); i < n; ++i)
        erase += "\b \b";
    dk_disp(erase.data(), erase.size(), 1);
    // The answer was a key of its own, not a pause or stop for the lines that follow.
    dk_kit.pending_pause = 0;
    dk_kit.pending_stop = 0;
    return go_on;
}

// A small window on the local console while a RIP screen goes to the caller; restored after.
struct rip_window {
    dk_screen saved;
    bool shown = false;

    void show()
    {
        saved = dk_local_screen;
        shown = true;
        static const char* rows[] = {
            "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
            "\xB3  Sending RIP File \xB3",
            "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
        };
        uint8_t attr = dk_local_screen.attr;
        dk_screen_set_attr(&dk_local_screen, 0x1F);
        for (int i = 0; i < 3; ++i) {
            dk_screen_goto(&dk_local_screen, 11 + i, 30);
            dk_screen_feed(&dk_local_screen, rows[i]);
        }
        dk_screen_set_attr(&dk_local_screen, attr);
    }
    void hide()
    {
        if (shown) {
            // The window says the file is going out: it stays until the file has.
            dk_line_flush();
            dk_local_screen = saved;
        }
        shown = false;
    }
};

// Leaves the screen model's parser at rest without touching what it shows.
void reset_local_emulator()
{
    dk_screen& s = dk_local_screen;
    s.state = 0;
    s.nparams = 0;
    s.private_marker = 0;
    s.nargs = 0;
}

}  // namespace

int16_t dk_send_file(const char* name)
{
    dk_ensure_started();
    if (!name || !*name) {
        dk_kit.out.error = 3;
        return 0;
    }

    // --- Choosing the file (and, for a RIP screen, the one shown locally) ---
    std::string path, local_path;
    bool rip = false;
    if (has_extension(name)) {
        path = find_screen(name);
        const char* dot = std::strrchr(name, '.');
        rip = dot && strcasecmp(dot, ".RIP") == 0;
    } else {
        path = complete_name(name, dk_kit.drop.user_rip, dk_kit.drop.user_avatar,
                             dk_kit.drop.user_ansi);
        rip = !path.empty() && path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".RIP") == 0;
        if (rip)
            local_path = complete_name(name, false, dk_kit.drop.user_avatar, dk_kit.drop.user_ansi);
    }
    screen_file file;
    if (!open_screen(&file, path)) {
        dk_kit.out.error = 4;
        return 0;
    }
    screen_file companion;
    bool has_companion = rip && open_screen(&companion, local_path);

    // --- Setup ---
    reset_local_emulator();
    dk_kit.pending_pause = 0;
    dk_kit.pending_stop = 0;
    int line_count = 2;
    std::string line;
    bool pausing = dk_control.dk_page_pausing != 0;
    bool page_full = false;   // a screenful is out: the next line waits for the caller's answer
    sender out;
    rip_window window;
    if (rip) {
        out.local_echo = false;
        if (has_companion) {
            // The local console shows the companion whole while the RIP screen goes out.
            while (next_line(&companion, &line))
                dk_screen_feed(&dk_local_screen, line);
        } else {
            pausing = false;   // the local side cannot show where the caller's page ends
            window.show();
        }
    }

    // --- The lines ---
    for (;;) {
        dk_kernel();
        if (dk_kit.pending_pause && dk_kit.listing.pause) {
            out.flush();
            dk_kit.pending_pause = 0;
            dk_ring_clear();
            dk_get_key(1);
        }
        dk_kit.pending_pause = 0;
        if (dk_kit.pending_stop && dk_kit.listing.stop) {
            // The stop key itself stays in the ring for the game to read.
            out.drop();
            purge_output();
            dk_kit.pending_stop = 0;
            break;
        }
        dk_kit.pending_stop = 0;

        if (!next_line(&file, &line))
            break;
        // A full page waits for the caller only when there is more to show: a text that ends
        // exactly at a page's end asks nothing after its last line.
        if (page_full) {
            page_full = false;
            out.flush();
            bool nonstop = false;
            bool go_on = continue_prompt(&nonstop);
            line_count = 2;
            if (nonstop)
                pausing = false;
            if (!go_on)
                break;
        }
        out.block += line;
        if (out.block.size() >= kBlockMax)
            out.flush();

        if (ends_line(line)) {
            ++line_count;
            if (pausing && line_count == dk_kit.drop.user_screen_length)
                page_full = true;
        }
    }
    out.flush();
    window.hide();
    // The file set colours of its own: the next colour the game asks for is sent in full.
    dk_kit.out.attrib = -1;
    return 1;
}
