// EXITINFO.BBS, the binary session image of the QuickBBS and RemoteAccess family, read beside
// the drop file found and rewritten at exit with the new time left. All integers are little
// endian; strings are a length byte and up to n characters in n + 1 bytes.
//
// The variant is told by the file's size:
//   644   QuickBBS record          name 241, location 277, Attrib 360, security 373,
//                                  screen length 389, TimeLimit 435
//   903   QuickBBS extended record the same, and ScreenClear 644, MorePrompts 645,
//                                  ScreenLength 648, ANSI_Capable 701, RIP_Active 703
//   2363  RemoteAccess 2.x         name 241, location 277, handle 507, Attribute 675,
//                                  Attribute2 676, security 691, screen length 723,
//                                  TimeLimit 1293, DoesAVT 2275, RIPmode 2276
//   other sizes of at least 399    the QuickBBS user record up to offset 398 only; its tail is
//                                  not known, so neither the time left is read nor is the
//                                  file rewritten
// Baud is the word at 0 in every variant. Attrib bits: 1 clear screen, 2 more prompt, 3 ANSI;
// Attribute2 bit 1 AVATAR.
#include "door/dropfile.h"
#include "sys/sys.h"

#include <cstdio>

namespace {

constexpr long QBBS_SIZE = 644, QBBS_EXT_SIZE = 903, RA2_SIZE = 2363, RECORD_END = 399;

bool load(const std::string& path, std::string& data)
{
    return sys_read_file(path, DK_DROP_MAX_BYTES, &data);
}

unsigned byte_at(const std::string& d, size_t off)
{
    return static_cast<unsigned char>(d[off]);
}

unsigned word_at(const std::string& d, size_t off)
{
    return byte_at(d, off) | byte_at(d, off + 1) << 8;
}

// A Pascal string of at most n characters at off; the length byte is honoured but never
// trusted beyond n.
std::string pstring_at(const std::string& d, size_t off, size_t n)
{
    size_t len = byte_at(d, off);
    if (len > n) len = n;
    return dk_cut(d.substr(off + 1, len), n);
}

}  // namespace

long dk_exitinfo_timelimit_offset(long size)
{
    if (size == QBBS_SIZE || size == QBBS_EXT_SIZE) return 435;
    if (size == RA2_SIZE) return 1293;
    return -1;
}

bool dk_read_exitinfo(const std::string& path, dk_drop_facts& facts)
{
    std::string d;
    if (!load(path, d) || static_cast<long>(d.size()) < RECORD_END) return false;
    long size = static_cast<long>(d.size());
    bool ra2 = size == RA2_SIZE;

    facts.baud = word_at(d, 0);
    std::string name = pstring_at(d, 241, 35);
    if (!name.empty()) facts.name = name;
    facts.location = pstring_at(d, 277, 25);
    unsigned attrib = byte_at(d, ra2 ? 675 : 360);
    facts.clearing = (attrib >> 1) & 1;
    facts.pausing = (attrib >> 2) & 1;
    facts.ansi = (attrib >> 3) & 1;
    facts.security = word_at(d, ra2 ? 691 : 373);
    unsigned length = word_at(d, ra2 ? 723 : 389);
    if (length >= 5 && length <= 200) facts.screen_length = static_cast<int>(length);

    if (size == QBBS_EXT_SIZE) {
        facts.clearing = byte_at(d, 644) != 0;
        facts.pausing = byte_at(d, 645) != 0;
        unsigned ext = word_at(d, 648);
        if (ext >= 5 && ext <= 200) facts.screen_length = static_cast<int>(ext);
        if (byte_at(d, 701)) facts.ansi = 1;
        facts.rip = byte_at(d, 703) != 0;
    }
    if (ra2) {
        std::string handle = pstring_at(d, 507, 35);
        if (!handle.empty()) facts.handle = handle;
        facts.avatar = ((byte_at(d, 676) >> 1) & 1) || byte_at(d, 2275) != 0;
        facts.rip = byte_at(d, 2276) != 0;
    }
    long at = dk_exitinfo_timelimit_offset(size);
    if (at >= 0) facts.minutes = dk_clamp_minutes(static_cast<int16_t>(word_at(d, at)));
    return true;
}

bool dk_rewrite_exitinfo(const std::string& path, long minutes)
{
    std::string d;
    if (!load(path, d)) return false;
    long at = dk_exitinfo_timelimit_offset(static_cast<long>(d.size()));
    if (at < 0) return false;
    long m = dk_clamp_minutes(minutes);
    d[at] = static_cast<char>(m & 0xff);
    d[at + 1] = static_cast<char>((m >> 8) & 0xff);
    return dk_replace_file(path, d);
}
