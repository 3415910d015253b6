// The caller's character set inside the kit: the bytes that leave for a UTF-8 caller (each glyph
// of the screen model in its UTF-8 form, every control left a control), the keys a UTF-8 caller's
// characters make, and the probe that asks the caller's terminal which of the two it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Follows the caller's byte stream as the screen model parses it, so that a byte is taken for a
// glyph exactly when the model shows it as one.
struct dk_utf8_out {
    int state;              // where the stream is: text, escape or CSI sequence, AVATAR code
    int avatar;             // bytes 22 and 25 open AVATAR codes (an AVATAR caller)
    int avt_need;           // argument bytes of the AVATAR code still to come
    int repeat;             // the AVATAR code is a repeat (25 ch count), taken whole
    unsigned char repeat_ch;
};
void dk_utf8_out_reset(dk_utf8_out* t, int avatar);
// Appends the UTF-8 form of data to *out.
void dk_utf8_out_feed(dk_utf8_out* t, const unsigned char* data, size_t len, std::string* out);

// A UTF-8 caller's keys: one key for each character CP437 has (its CP437 byte), none for the rest.
struct dk_utf8_in {
    uint32_t cp;            // the code point gathered so far
    int need;               // continuation bytes still to come
    uint32_t min;           // smallest code point the sequence's length may encode
};
// Takes one byte; returns the key it completes (0-255) or -1 when it completes none.
int dk_utf8_in_byte(dk_utf8_in* d, unsigned char b);

// A CP437 caller's keys: each byte is its own key, except a whole, valid UTF-8 character, which
// is the one key of its CP437 letter (none when CP437 lacks it). A BBS that converts what the door
// sends to UTF-8 may pass its caller's UTF-8 keys unconverted, and no prompt that takes letters
// takes the glyphs a UTF-8 lead byte stands for in CP437. Bytes that turn out to be no UTF-8
// character are each their own key after all.
struct dk_cp437_in {
    unsigned char held[4];  // a UTF-8 character begun, not yet whole
    int n;                  // bytes held
    dk_utf8_in d;
};
// Takes one byte; puts the keys it gives into keys (at most 4) and returns how many.
int dk_cp437_in_byte(dk_cp437_in* c, unsigned char b, unsigned char keys[4]);
// The keys a character still held gives as they stand (the end of a test's stream).
int dk_cp437_in_flush(dk_cp437_in* c, unsigned char keys[4]);

// The charset the visit uses, chosen at the start (AUTO settled by the probe); the translation
// and the key decoding restart with it.
void dk_charset_use(int charset);
// Settles dk_kit.charset_in_use for a remote visit before its first screen: the command line wins
// over the configuration, and AUTO asks the terminal (charset_probe.cpp).
void dk_charset_start(void);

// Into the key ring: the caller's bytes decoded as the charset in use says, with the stop and
// pause keys noted (kernel.cpp); the probe hands over what was typed while it waited.
void dk_take_caller_keys(const unsigned char* buf, long n);
// The probe's late reply: a cursor-position report arriving after the probe gave up is dropped
// instead of being typed as keys. Returns how many of the n bytes at buf are left in out.
long dk_probe_filter(const unsigned char* buf, long n, unsigned char* out);

// The bytes of one probe and how its reply is read (for the tests).
extern const char dk_probe_bytes[];
// The column of a cursor-position report "ESC [ row ; col R" found in text, 0 when none; *end
// is set past the report. The search starts at `from`.
int dk_probe_reply_column(const std::string& text, size_t* start, size_t* end, size_t from = 0);
// How long the probe waits for the reply.
constexpr int DK_PROBE_WAIT_MS = 800;
