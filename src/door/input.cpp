// Key and line input: single keys from the key ring, an answer out of a list of keys, a line
// typed with echo and backspace, and the emptying of type-ahead. Every wait runs through
// dk_wait, which blocks in poll() and keeps the housekeeping running.
#include <cctype>
#include <cstring>

#include "door/door.h"
#include "door/kit.h"

namespace {

// A caller's terminal sends an editing key as ESC [ ... in one burst; a byte of it that has not
// come this long after the one before is not part of it.
constexpr int kSequenceGapMs = 60;

// Takes a key that is waiting, or that arrives within ms; -1 when none does.
int key_within(int ms)
{
    unsigned char k;
    int local;
    dk_kernel();
    if (!dk_ring_get(&k, &local)) {
        dk_wait(ms);
        if (!dk_ring_get(&k, &local))
            return -1;
    }
    dk_kit.keys.last_local = static_cast<uint8_t>(local ? 1 : 0);
    return k;
}

// After ESC: swallows the rest of an ANSI editing key (ESC [ params final, ESC O x), so that
// an arrow key does not type "[A" into the line. Returns a key that turned out not to belong to
// a sequence (a lone ESC followed by an ordinary key), or -1.
int skip_escape_sequence()
{
    int k = key_within(kSequenceGapMs);
    if (k == '[') {
        // Parameter and intermediate bytes until a final byte (@ to ~); bounded in length.
        for (int i = 0; i < 16; ++i) {
            k = key_within(kSequenceGapMs);
            if (k < 0 || (k >= 0x40 && k <= 0x7E))
                return -1;
        }
        return -1;
    }
    if (k == 'O') {
        key_within(kSequenceGapMs);
        return -1;
    }
    return k;
}

void send(const char* bytes, size_t n)
{
    dk_disp(bytes, n, 1);
}

}  // namespace

unsigned char dk_get_key(int wait)
{
    dk_ensure_started();
    unsigned char k;
    int local;
    // The key answers what the caller has been shown, even when it was typed ahead: a stop key
    // taken now must not drop the screen it answers.
    if (wait)
        dk_line_flush();
    dk_kernel();
    for (;;) {
        if (dk_ring_get(&k, &local)) {
            dk_kit.keys.last_local = static_cast<uint8_t>(local ? 1 : 0);
            return k;
        }
        if (!wait)
            return 0;
        // Sleeps until a key or the housekeeping's next deadline; the housekeeping then moves
        // arriving keys into the ring.
        dk_wait(-1);
    }
}

char dk_get_answer(const char* list)
{
    dk_ensure_started();
    // An empty list could never be answered: the caller would only be freed by the inactivity
    // limit. Give no answer at once instead.
    if (!list || !*list)
        return 0;
    for (;;) {
        unsigned char k = dk_get_key(1);
        if (k == 0 && dk_kit.keys.last_local) {
            dk_get_key(1);   // a local extended key: its scan code is no answer either
            continue;
        }
        int want = std::tolower(k);
        for (const char* p = list; *p; ++p)
            if (std::tolower(static_cast<unsigned char>(*p)) == want)
                return *p;
    }
}

namespace {

template <class Accept>
void input_line(char* buffer, int max, Accept accept)
{
    if (!buffer)
        return;
    if (max < 0)
        max = 0;
    int len = 0;
    buffer[0] = '\0';
    int held = -1;   // a key read while looking for an escape sequence's end
    for (;;) {
        unsigned char k = held >= 0 ? static_cast<unsigned char>(held) : dk_get_key(1);
        held = -1;
        bool local = dk_kit.keys.last_local != 0;
        if (k == 13) {
            buffer[len] = '\0';
            send("\n\r", 2);
            return;
        }
        // Most terminals send DEL for their Backspace key; where DEL cannot be a typed
        // character it erases like backspace.
        if (k == 8 || (k == 127 && !accept(k))) {
            if (len > 0) {
                --len;
                buffer[len] = '\0';
                send("\b \b", 3);
            }
            continue;
        }
        if (k == 0 && local) {
            dk_get_key(1);   // a local extended key: drop its scan code with it
            continue;
        }
        if (k == 27) {
            held = skip_escape_sequence();
            continue;
        }
        if (accept(k) && len < max) {
            buffer[len++] = static_cast<char>(k);
            buffer[len] = '\0';
            char c = static_cast<char>(k);
            send(&c, 1);
        }
    }
}

}  // namespace

void dk_input_str(char* buffer, int max, unsigned char low, unsigned char high)
{
    dk_ensure_started();
    input_line(buffer, max, [low, high](unsigned char k) { return k >= low && k <= high; });
}

void dk_input_chars(char* buffer, int max, int (*accept)(unsigned char))
{
    dk_ensure_started();
    if (!accept)
        return;
    input_line(buffer, max, [accept](unsigned char k) { return accept(k) != 0; });
}

void dk_clear_keybuffer(void)
{
    dk_ensure_started();
    dk_ring_clear();
    // What the line has received but the housekeeping has not moved yet is type-ahead too.
    // A flood is bounded: what arrives after this much is new input.
    if (dk_kit.current_line.receive) {
        unsigned char junk[4096];
        for (int i = 0; i < 256; ++i) {
            long n = dk_kit.current_line.receive(dk_kit.current_line.self, junk, sizeof junk);
            if (n <= 0)
                break;
        }
    }
    dk_kit.pending_stop = 0;
    dk_kit.pending_pause = 0;
    dk_kernel();
}
