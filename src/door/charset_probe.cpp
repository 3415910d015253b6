// The charset of a remote visit, settled before its first screen. Under AUTO the door asks the
// caller's terminal: from column 1 it draws one glyph in UTF-8 (two bytes) and asks where the
// cursor is. A UTF-8 terminal has moved one column, a CP437 one two (a glyph for each byte);
// no answer within DK_PROBE_WAIT_MS counts as CP437. What the probe drew is blanked, and the
// answer, even one that comes too late, is never taken for keys.
#include "door/charset.h"

#include <cerrno>
#include <poll.h>

#include "door/door.h"
#include "door/kit.h"

// U+00A2, the cent sign: narrow in every terminal, and its two bytes are two CP437 glyphs.
const char dk_probe_bytes[] = "\r\xc2\xa2\x1b[6n";

namespace {

// How long after an unanswered probe its answer is still caught.
constexpr int64_t kLateReplyMs = 10000;
// Longest cursor report held back while it is told from keys.
constexpr size_t kReplyMax = 16;
// The most the probe gathers while it waits; what it gathered is the caller's keys after it.
constexpr size_t kProbeMax = 1024;

struct late_filter {
    int armed = 0;
    int64_t until = 0;
    std::string held;   // the start of what may be the report
};
late_filter late;

int send_raw(const char* text, size_t len)
{
    if (!dk_kit.current_line.send)
        return -1;
    // Past the gathering: whatever it holds goes first, and the reply is waited for at once.
    dk_line_flush();
    if (dk_kit.current_line.send(dk_kit.current_line.self,
                                 reinterpret_cast<const unsigned char*>(text), len) != 0) {
        dk_kit.line_lost = 1;   // the first housekeeping ends the visit
        return -1;
    }
    return 0;
}

int probe(void)
{
    if (send_raw(dk_probe_bytes, sizeof dk_probe_bytes - 1) != 0)
        return DK_CHARSET_CP437;
    const int fd =
        dk_kit.current_line.poll_fd ? dk_kit.current_line.poll_fd(dk_kit.current_line.self) : -1;
    const int64_t end = dk_now_ms() + DK_PROBE_WAIT_MS;
    std::string got;
    size_t start = 0, stop = 0;
    int col = 0;
    // The deadline is looked at on every pass, so a caller who keeps sending cannot hold the door
    // here; each read is searched from a little before its own bytes (a report cut in two), so a
    // byte is looked at a bounded number of times; and past kProbeMax bytes nothing more is
    // waited for: a terminal answers in a few.
    while (!col && !dk_kit.signal_hangup && got.size() < kProbeMax) {
        const int64_t left = end - dk_now_ms();
        if (left <= 0)
            break;
        unsigned char buf[256];
        const long n = dk_kit.current_line.receive(dk_kit.current_line.self, buf, sizeof buf);
        if (n < 0) {
            dk_kit.line_lost = 1;
            break;
        }
        if (n > 0) {
            const size_t from = got.size() > kReplyMax ? got.size() - kReplyMax : 0;
            got.append(reinterpret_cast<const char*>(buf), size_t(n));
            col = dk_probe_reply_column(got, &start, &stop, from);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (fd < 0 || (poll(&p, 1, int(left)) < 0 && errno != EINTR))
            break;
    }
    // Up to three CP437 glyphs, or the request itself written out by a terminal that has none.
    const int drawn = col >= 2 && col <= 9 ? col - 1 : 8;
    std::string erase = "\r";
    erase.append(size_t(drawn), ' ');
    erase += '\r';
    send_raw(erase.data(), erase.size());

    const int charset = col == 2 ? DK_CHARSET_UTF8 : DK_CHARSET_CP437;
    dk_charset_use(charset);
    // Keys typed while the probe waited are the caller's all the same.
    if (col) {
        got.erase(start, stop - start);
    } else {
        late.armed = 1;
        late.until = dk_now_ms() + kLateReplyMs;
    }
    if (!got.empty()) {
        std::string keys(got.size() + kReplyMax, '\0');
        const long kept = dk_probe_filter(reinterpret_cast<const unsigned char*>(got.data()),
                                          long(got.size()),
                                          reinterpret_cast<unsigned char*>(keys.data()));
        dk_take_caller_keys(reinterpret_cast<const unsigned char*>(keys.data()), kept);
    }
    return charset;
}

bool report_byte(unsigned char b) { return (b >= '0' && b <= '9') || b == ';'; }

}  // namespace

int dk_probe_reply_column(const std::string& text, size_t* start, size_t* end, size_t from)
{
    for (size_t at = text.find("\x1b[", from); at != std::string::npos;
         at = text.find("\x1b[", at + 1)) {
        size_t i = at + 2;
        long row = 0, col = 0;
        int digits_row = 0, digits_col = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits_row < 5)
            row = row * 10 + (text[i++] - '0'), digits_row++;
        if (i >= text.size() || text[i] != ';' || !digits_row)
            continue;
        i++;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits_col < 5)
            col = col * 10 + (text[i++] - '0'), digits_col++;
        if (i >= text.size() || text[i] != 'R' || !digits_col || col < 1)
            continue;
        *start = at;
        *end = i + 1;
        (void)row;
        return int(col);
    }
    return 0;
}

long dk_probe_filter(const unsigned char* buf, long n, unsigned char* out)
{
    long kept = 0;
    auto release = [&] {
        for (unsigned char h : late.held)
            out[kept++] = h;
        late.held.clear();
    };
    for (long i = 0; i < n; i++) {
        const unsigned char b = buf[i];
        if (late.armed && dk_now_ms() > late.until) {
            late.armed = 0;
            release();
        }
        if (!late.armed) {
            out[kept++] = b;
            continue;
        }
        const size_t h = late.held.size();
        if (h == 0 && b == 0x1b) {
            late.held.push_back(char(b));
        } else if (h == 1 && b == '[') {
            late.held.push_back(char(b));
        } else if (h >= 2 && report_byte(b) && h < kReplyMax) {
            late.held.push_back(char(b));
        } else if (h >= 2 && b == 'R' && late.held.find(';') != std::string::npos) {
            late.held.clear();   // the late answer: dropped, and nothing more is waited for
            late.armed = 0;
        } else if (h > 0) {
            // Not a report after all: what was held back is typed, and this byte is looked at
            // afresh (it may open a report of its own).
            release();
            i--;
        } else {
            out[kept++] = b;
        }
    }
    return kept;
}

void dk_charset_start(void)
{
    const dk_control_t& c = dk_control;
    const int want = c.dk_cmdline_charset >= 0 ? c.dk_cmdline_charset : dk_kit.cfg.charset;
    late = late_filter{};
    if (dk_kit.drop.baud == 0 || want != DK_CHARSET_AUTO || !dk_kit.current_line.send) {
        dk_charset_use(dk_kit.drop.baud == 0 ? DK_CHARSET_CP437 : want);
        return;
    }
    dk_charset_use(DK_CHARSET_CP437);
    probe();
}
