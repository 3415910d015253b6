// Code page 437 to Unicode: the glyph a PC screen shows for each of the 256 byte values, the
// control range included (byte 1 is the smiling face), for drawing on a UTF-8 terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// The code point shown for a CP437 byte; byte 0 shows as a blank.
uint16_t dk_cp437_unicode(unsigned char ch);
// The CP437 byte from 128 to 255 that shows code point u, or -1 when none does (the low
// glyphs are not looked up: typed, they would be control keys).
int dk_cp437_from_unicode(uint32_t u);
// Writes the UTF-8 form of that glyph into out (at least 3 bytes); returns how many were written.
size_t dk_cp437_utf8(unsigned char ch, char* out);
