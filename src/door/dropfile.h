// Inside the drop-file code: the caller facts one file gives, the text files' line access, the
// readers of each format and the rewriting helpers. Readers take a path and fill a facts record,
// so that each can be tried on a file without the rest of the kit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What one drop file told about the caller; an empty optional is "the file does not say".
struct dk_drop_facts {
    std::optional<std::string> name, handle, location, sysop, system;
    std::optional<int> ansi, avatar, rip;       // 0 or 1
    std::optional<int> screen_length;
    std::optional<int> clearing, pausing;       // the caller's screen clearing and more prompt
    std::optional<long> minutes;                // minutes left, already clamped
    std::optional<long> security;
    std::optional<long> baud;                   // 0 for a caller at the local console
    std::optional<long> node;
    std::optional<int> socket;                  // DOOR32.SYS: an inherited socket, -1 for none
};

// A text drop file as lines. Each line keeps the bytes it had except its "\n", so a line from
// a CR LF file still ends in "\r": joining the lines with "\n" gives the file back byte for byte.
struct dk_text_file {
    std::vector<std::string> raw;
    bool ends_with_newline = false;
};

// Longest drop file the kit reads; real ones are a few kilobytes.
constexpr size_t DK_DROP_MAX_BYTES = 256 * 1024;

// Loads a text file (at most DK_DROP_MAX_BYTES); false when it cannot be read or is larger.
bool dk_text_load(const std::string& path, dk_text_file& file);
// Line n counted from 1, without its line end, trailing blanks or a DOS end-of-file byte;
// "" when the file is shorter.
std::string dk_text_line(const dk_text_file& file, size_t n);
// 1 when line n exists (even if empty).
bool dk_text_has(const dk_text_file& file, size_t n);

// The leading integer of a text after blanks, with an optional sign; saturates instead of
// overflowing. Empty when there are no digits.
std::optional<long> dk_leading_number(const std::string& text);
// Minutes left clamped to what a visit can use: below 0 gives 0, above a day gives a day
// (timeleft.cpp).
long dk_clamp_minutes(long minutes);
// Names into name case: all letters small, then the first and every one after a space capital.
std::string dk_name_case(const std::string& text);
// The text without control bytes (0-31 and 127). Names from drop files are printed on other
// callers' screens and the sysop's, where an escape sequence in one would act on the terminal.
std::string dk_printable(const std::string& text);
// At most n bytes of a text, cut before any NUL byte.
std::string dk_cut(const std::string& text, size_t n);
// Text compared ignoring ASCII case.
bool dk_same_text(const std::string& a, const char* b);
bool dk_ends_with_nocase(const std::string& text, const char* tail);

// --- Readers: true when the file could be read at all; what it holds goes into facts ---
bool dk_read_dorinfo(const std::string& path, dk_drop_facts& facts);
bool dk_read_chain(const std::string& path, dk_drop_facts& facts);
bool dk_read_sfdoors(const std::string& path, dk_drop_facts& facts);
bool dk_read_doorsys(const std::string& path, dk_drop_facts& facts);
bool dk_read_callinfo(const std::string& path, dk_drop_facts& facts);
bool dk_read_door32(const std::string& path, dk_drop_facts& facts);
// EXITINFO.BBS of any size; adds what it holds over the facts already there.
// It is paired with the drop file only when written within this many seconds of it, for the
// caller the drop file names.
constexpr long DK_EXITINFO_APART_SECONDS = 10 * 60;
bool dk_read_exitinfo(const std::string& path, dk_drop_facts& facts);
// Offset of the time-left word of an EXITINFO.BBS of this size, or -1 for a size whose layout
// is not known well enough to rewrite.
long dk_exitinfo_timelimit_offset(long size);

// Reads `path` in the given dk_drop_format; true when the file could be read.
bool dk_read_format(int16_t format, const std::string& path, dk_drop_facts& facts);

// The format a text drop file's lines show, for a file whose name announces none; DK_DROP_NONE
// with the reason in `why` when they fit no format, or more than one.
int16_t dk_format_of_content(const dk_text_file& file, std::string& why);
// The name a format goes by in messages ("DOOR.SYS", "DORINFO", ...).
const char* dk_drop_format_name(int16_t format);

// Finds the drop file as the start does: a given info_path is the only place looked at (the file
// it names, read by its name's format or else by its content, or the drop files in the directory
// it names); without one, the current directory, then the directories named by RA, QUICK, PCB and
// BBS. Returns its format, or DK_DROP_NONE with "<where>: <reason>" in *why when given.
int16_t dk_find_dropfile(const std::string& info_path, int node, std::string& found,
                         std::string* why = nullptr);

// Stores the facts into dk_control (the names into name case, each cut to its member).
void dk_apply_facts(const dk_drop_facts& facts);

// Replaces a file by new contents through a temporary file in the same directory renamed into
// place, keeping the file's permissions; false (and the old file untouched) on any failure.
bool dk_replace_file(const std::string& path, const std::string& contents);
// Rewrites the time left of a text drop file of this format; false when not done.
bool dk_rewrite_text(int16_t format, const std::string& path, long minutes);
// Rewrites the time left of an EXITINFO.BBS; false when not done.
bool dk_rewrite_exitinfo(const std::string& path, long minutes);
