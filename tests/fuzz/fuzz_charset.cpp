// Fuzzes the caller's charset both ways: any byte stream sent in UTF-8, in two pieces, must read
// back as itself through the CP437 glyph table; the translator must send as a glyph exactly the
// bytes the screen model shows as glyphs, and every other byte as it is (the two parse one
// grammar); the same bytes typed by a UTF-8 caller must give at most one key a byte, each one a
// byte CP437 shows; typed by a CP437 caller at most one key a byte too, and the door's UTF-8 of
// their letters and glyphs typed by a CP437 caller (a BBS that converts only the door's side)
// those bytes themselves.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cp437/cp437.h"
#include "door/charset.h"
#include "door/screen.h"

namespace {

// The UTF-8 read back through the whole glyph table; false where it is not UTF-8 or not a glyph.
bool read_back(const std::string& utf8, std::string* out)
{
    static int back[0x10000];
    static bool filled = false;
    if (!filled) {
        for (int b = 255; b >= 1; b--)
            back[dk_cp437_unicode(static_cast<unsigned char>(b))] = b;
        filled = true;
    }
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t n = c < 0x80 ? 1 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > utf8.size())
            return false;
        uint32_t u = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
        for (size_t k = 1; k < n; k++)
            u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (u >= 0x80 && (u > 0xFFFF || back[u] == 0))
            return false;
        *out += static_cast<char>(u < 0x80 ? u : back[u]);
        i += n;
    }
    return true;
}

// Each byte of data sent through the translator and shown by the screen model, in step: what
// the model shows as a glyph must come out as that glyph in UTF-8 (a terminal shows nothing for
// a C0 byte or DEL sent as it is), and what it takes as a control or as part of a sequence must
// come out unchanged, so that the caller's terminal acts on it as the model did.
void same_classes(const uint8_t* data, size_t size)
{
    static dk_screen shown;
    dk_screen_reset(&shown);
    shown.avatar = 0;
    dk_utf8_out t;
    dk_utf8_out_reset(&t, 0);
    for (size_t i = 0; i < size; i++) {
        const unsigned char b = data[i];
        const unsigned long before = shown.glyphs;
        dk_screen_feed(&shown, &b, 1);
        const bool glyph = shown.glyphs != before;
        std::string out;
        dk_utf8_out_feed(&t, &b, 1, &out);
        std::string back;
        if (!read_back(out, &back) || back.size() != 1 || static_cast<unsigned char>(back[0]) != b)
            __builtin_trap();
        const bool raw = out.size() == 1;
        // A printable ASCII byte is the same sent either way; any other byte that the model shows
        // must go as UTF-8, and one it acts on must go raw.
        if (!(b >= 0x20 && b < 0x7f) && glyph == raw)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    dk_utf8_out t;
    dk_utf8_out_reset(&t, 0);
    std::string out;
    const size_t split = data[0] % size;
    dk_utf8_out_feed(&t, data, split, &out);
    dk_utf8_out_feed(&t, data + split, size - split, &out);
    std::string back;
    if (!read_back(out, &back) || back != std::string(reinterpret_cast<const char*>(data), size))
        __builtin_trap();

    same_classes(data, size);

    // AVATAR codes are binary and need no read-back; nothing of them may fault.
    dk_utf8_out_reset(&t, 1);
    out.clear();
    dk_utf8_out_feed(&t, data, size, &out);

    dk_utf8_in d{};
    size_t keys = 0;
    for (size_t i = 0; i < size; i++) {
        const int k = dk_utf8_in_byte(&d, data[i]);
        if (k >= 256 || (k >= 0 && k >= 0x80 && dk_cp437_unicode(static_cast<unsigned char>(k)) < 0x80))
            __builtin_trap();
        keys += k >= 0;
    }
    if (keys > size)
        __builtin_trap();

    // A CP437 caller's keys: at most one a byte; and the door's own UTF-8 typed back by a caller
    // whose BBS converts the door's output but not the caller's keys is the bytes themselves.
    const auto typed = [](const std::string& bytes) {
        dk_cp437_in c{};
        std::string keys;
        unsigned char k[8];
        for (unsigned char b : bytes)
            keys.append(reinterpret_cast<char*>(k), size_t(dk_cp437_in_byte(&c, b, k)));
        keys.append(reinterpret_cast<char*>(k), size_t(dk_cp437_in_flush(&c, k)));
        return keys;
    };
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (typed(raw).size() > size)
        __builtin_trap();
    // The letters and glyphs only: a control byte's glyph is never typed as that control.
    std::string letters;
    for (unsigned char b : raw)
        if (b >= 0x20 && b != 0x7F)
            letters += static_cast<char>(b);
    dk_utf8_out_reset(&t, 0);
    std::string wide;
    dk_utf8_out_feed(&t, reinterpret_cast<const unsigned char*>(letters.data()), letters.size(), &wide);
    if (typed(wide) != letters)
        __builtin_trap();
    return 0;
}
