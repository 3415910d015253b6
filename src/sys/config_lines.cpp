// The line rules of the game's configuration file, shared by every program that reads it: the
// door, the table tool and the league all see the same keywords and values in the same bytes.
#include "sys/sys.h"

namespace {

// One piece of a physical line: a comment hides what follows ";" to the end of the physical
// line, pieces after it included. Returns whether the rest of the physical line is a comment.
bool split_piece(std::string piece, bool in_comment, int line,
                 const std::function<void(const sys_config_line&)>& fn)
{
    if (in_comment)
        return true;
    const size_t semi = piece.find(';');
    const bool comment = semi != std::string::npos;
    if (comment)
        piece.resize(semi);
    const size_t a = piece.find_first_not_of(" \t");
    if (a == std::string::npos)
        return comment;
    const size_t kend = piece.find_first_of(" \t", a);
    sys_config_line out;
    out.line = line;
    out.keyword = piece.substr(a, kend == std::string::npos ? std::string::npos : kend - a);
    if (kend != std::string::npos) {
        const size_t vstart = piece.find_first_not_of(" \t", kend);
        if (vstart != std::string::npos) {
            const size_t vend = piece.find_last_not_of(" \t");
            out.value = piece.substr(vstart, vend - vstart + 1);
        }
    }
    fn(out);
    return comment;
}

}  // namespace

void sys_each_config_line(std::string_view text, const std::function<void(const sys_config_line&)>& fn)
{
    size_t pos = 0;
    int line = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        ++line;
        std::string phys(text.substr(pos, nl - pos));
        while (!phys.empty() && (phys.back() == '\r' || phys.back() == 0x1a))
            phys.pop_back();
        for (char& ch : phys)
            if (ch == '\0' || ch == '\r')
                ch = ' ';
        bool in_comment = false;
        size_t off = 0;
        do {
            in_comment = split_piece(phys.substr(off, SYS_CONFIG_LINE_MAX), in_comment, line, fn);
            off += SYS_CONFIG_LINE_MAX;
        } while (off < phys.size());
        pos = nl + 1;
    }
}
