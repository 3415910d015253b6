// The DBF table file: its header and field descriptors, record access, and the text forms of
// character and numeric fields, as dBASE III and FoxPro 2.x (and Visual FoxPro) write them.
//
// Table header (32 bytes at offset 0)
//   OFFSET SIZE  meaning
//   0      1     version: 0x03 dBASE III/FoxPro 2.x, 0x83/0xF5 with memo, 0x30-0x32 Visual FoxPro
//   1      3     date of last update, year/month/day binary; the year is written modulo 100
//   4      4     u32le record count, deleted ones included: the only place the count lives
//   8      2     u16le header length = offset of record 1 (never computed: VFP adds 263 bytes)
//   10     2     u16le record length, the deletion flag byte included
//   12     16    reserved, written 0
//   28     1     flags: 0x01 a production .CDX exists, 0x02 memo (VFP), 0x04 database container
//   29     1     code page mark, 0x01 CP437 (informational: bytes are stored untranslated)
//   30     2     reserved
// Field descriptors (32 bytes each from offset 32, ended by 0x0D)
//   0      11    name, NUL-padded, upper case (stop at the first NUL: writers leave garbage)
//   11     1     type letter C N F D L M I ...
//   12     4     displacement in the record (FoxPro writes it, dBASE III leaves 0: recomputed)
//   16     1     width
//   17     1     decimals
//   18     14    VFP flags and autoincrement, reserved
// Records follow at the header length, record length bytes each: byte 0 is ' ' for an active
// record and '*' for one marked deleted, then the fields without separators. A 0x1A byte may
// follow the last record. A damaged terminator (0x0A, seen in real files) is tolerated: the
// field count then follows from the header length.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "sys/sys.h"
#include "tables/internal.h"

namespace tbi {

static bool is_vfp(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }

int dbf_parse(tb_table* t) {
    const char* fn = t->dbf_base.c_str();
    // The header before the size: another node's append writes its record before it raises the
    // count, so a size taken after the count always covers it. Taken before, an append landing
    // in between would make a sound table look cut short.
    uint8_t h[32];
    if (!read_at(t->fd, h, 32, 0))
        return fail(TB_ERR_OPEN, "%s: file too short for a table header (%llu bytes)", fn,
                    (unsigned long long)file_size(t->fd));
    uint64_t size = file_size(t->fd);
    t->version = h[0];
    t->count = get32(h + 4);
    t->hlen = get16(h + 8);
    t->reclen = get16(h + 10);
    if (t->hlen < 32 + 32 + 1 || t->hlen > size)
        return fail(TB_ERR_OPEN, "%s: header length %u beyond the file or too small (file %llu bytes)",
                    fn, t->hlen, (unsigned long long)size);
    if (t->reclen < 2)
        return fail(TB_ERR_OPEN, "%s: record length %u is too small", fn, t->reclen);
    std::vector<uint8_t> hd(t->hlen);
    if (!read_at(t->fd, hd.data(), t->hlen, 0))
        return fail(TB_ERR_OPEN, "%s: cannot read the header", fn);
    uint32_t end = t->hlen;
    if (is_vfp(t->version) && end >= 32 + 263 + 33) end -= 263;
    t->fields.clear();
    uint32_t off = 1;
    for (uint32_t p = 32; p + 32 + 1 <= end && hd[p] != 0x0D; p += 32) {
        auto f = std::make_unique<tb_field>();
        memset(f.get(), 0, sizeof(tb_field));
        f->t = t;
        memcpy(f->name, hd.data() + p, 10);
        f->name[10] = 0;
        for (char& c : f->name) if (c >= 'a' && c <= 'z') c = char(c - 32);
        f->type = char(hd[p + 11]);
        f->len = hd[p + 16];
        f->dec = hd[p + 17];
        f->off = int(off);
        if (f->name[0] == 0 || f->len == 0)
            return fail(TB_ERR_OPEN, "%s: field descriptor %u is damaged", fn, (p - 32) / 32 + 1);
        off += uint32_t(f->len);
        t->fields.push_back(std::move(f));
    }
    if (t->fields.empty()) return fail(TB_ERR_OPEN, "%s: the table has no fields", fn);
    if (off != t->reclen)
        return fail(TB_ERR_OPEN, "%s: record length %u does not match the fields (%u)", fn,
                    t->reclen, off);
    // A count past the end: the records an append wrote did not reach the disk before a power
    // loss while the count did (nothing orders the two without a sync). The table is read as
    // far as it goes.
    if (uint64_t(t->hlen) + uint64_t(t->count) * t->reclen > size) {
        t->count_beyond = t->count;
        t->count = uint32_t((size - t->hlen) / t->reclen);
    }
    t->rec.assign(t->reclen, ' ');
    return 0;
}

// Nothing of the table is read through a mapping: a table cut short while open (copied over in
// place, truncated by a careless tool) would fault at the first touch past its new end, and no
// check made beforehand can rule that out. A pread is bounded by the file's size as it is at
// that moment; one that meets the end names the table as cut short.
static bool cut_short(tb_table* t, const char* what) {
    t->damaged = true;
    fail(TB_ERR_CORRUPT, "%s: the file ends before %s (%llu bytes; cut short while open?)", t->dbf_base.c_str(),
         what, (unsigned long long)file_size(t->fd));
    return false;
}

static bool pread_whole(int fd, void* buf, size_t n, uint64_t off, bool& ended) {
    const bool ok = sys_read_at(fd, buf, n, off);
    ended = !ok && errno == SYS_ESHORT;
    return ok;
}

bool dbf_refresh_count(tb_table* t) {
    uint8_t b[4];
    bool ended;
    if (!pread_whole(t->fd, b, 4, 4, ended)) return ended ? cut_short(t, "its header") : false;
    uint32_t c = get32(b);
    uint64_t size = file_size(t->fd);
    uint64_t fit = size > t->hlen ? (size - t->hlen) / t->reclen : 0;
    if (c > fit) {   // as at the open (see dbf_parse)
        t->count_beyond = c;
        c = uint32_t(fit);
    }
    t->count = c;
    return true;
}

bool dbf_read_record(tb_table* t, uint32_t recno, uint8_t* out) {
    if (recno == 0) return false;
    if (recno > t->count && (!dbf_refresh_count(t) || recno > t->count)) {
        if (!t->damaged && t->count_beyond) {
            std::string what = "record " + std::to_string(recno);
            return cut_short(t, what.c_str());
        }
        if (!t->damaged) {
            t->damaged = true;
            fail(TB_ERR_CORRUPT, "%s: the index names record %u, the table has %u",
                 t->cdx_base.c_str(), recno, t->count);
        }
        return false;
    }
    const uint64_t at = t->hlen + uint64_t(recno - 1) * t->reclen;
    bool ended;
    if (pread_whole(t->fd, out, t->reclen, at, ended)) return true;
    if (ended) {
        std::string what = "record " + std::to_string(recno);
        return cut_short(t, what.c_str());
    }
    fail(TB_ERR_READ, "%s: cannot read record %u", t->dbf_base.c_str(), recno);
    return false;
}

// The header's date goes first, so that a failure there leaves the record untouched and is
// reported like any other. write_at finishes a short write; when the rest fails too, the record
// holds part of each image, and the old one is written back once more. Should that fail as well
// (the disk refuses every write), the record stays torn and the message says so: its keys then
// disagree with the index, which the check names.
bool dbf_write_record(tb_table* t, uint32_t recno, const uint8_t* rec, const uint8_t* old, bool end_mark) {
    if (!t->dated) {
        time_t now = time(nullptr);
        struct tm tmv;
        localtime_r(&now, &tmv);
        uint8_t d[3] = {uint8_t(tmv.tm_year % 100), uint8_t(tmv.tm_mon + 1), uint8_t(tmv.tm_mday)};
        if (!write_at(t->fd, d, 3, 1)) {
            fail(TB_ERR_WRITE, "%s: cannot write the date of last update", t->dbf_base.c_str());
            return false;
        }
        t->dated = true;
    }
    t->dbf_written = true;
    const uint64_t at = t->hlen + uint64_t(recno - 1) * t->reclen;
    // A new last record carries the end-of-file mark in the same write.
    const uint8_t* bytes = rec;
    size_t n = t->reclen;
    if (end_mark) {
        t->staging.assign(rec, rec + t->reclen);
        t->staging.push_back(0x1A);
        bytes = t->staging.data();
        n++;
    }
    if (!write_at(t->fd, bytes, n, at)) {
        if (old && !write_at(t->fd, old, t->reclen, at))
            fail(TB_ERR_WRITE, "%s: cannot write record %u, nor put its old contents back: it may hold part of each",
                 t->dbf_base.c_str(), recno);
        else
            fail(TB_ERR_WRITE, "%s: cannot write record %u", t->dbf_base.c_str(), recno);
        return false;
    }
    return true;
}

bool dbf_write_count(tb_table* t, uint32_t count) {
    uint8_t b[4];
    put32(b, count);
    if (!write_at(t->fd, b, 4, 4)) {
        fail(TB_ERR_WRITE, "%s: cannot write the record count", t->dbf_base.c_str());
        return false;
    }
    t->count = count;
    return true;
}

// Numbers: skip blanks, an optional sign, digits up to a point or blank; blank is 0.
long field_long(const tb_field* f, const uint8_t* rec) {
    const uint8_t* p = rec + f->off;
    int i = 0, n = f->len;
    while (i < n && p[i] == ' ') i++;
    bool neg = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) { neg = p[i] == '-'; i++; }
    int64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        v = v * 10 + (p[i] - '0');
        if (v > 0x7FFFFFFFLL + 1) v = 0x7FFFFFFFLL + 1;
    }
    if (neg) v = -v;
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    return long(v);
}

double field_double(const tb_field* f, const uint8_t* rec) {
    // Whole numbers of up to 15 digits (every counter and score) are exact as doubles: read
    // directly, as strtod would read them, without copying the text.
    {
        const uint8_t* p = rec + f->off;
        int i = 0, n = f->len;
        while (i < n && p[i] == ' ') i++;
        bool neg = i < n && p[i] == '-';
        if (i < n && (p[i] == '-' || p[i] == '+')) i++;
        int digits = 0;
        int64_t v = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9' && digits < 16) { v = v * 10 + (p[i] - '0'); i++; digits++; }
        int end = i;
        while (i < n && p[i] == ' ') i++;
        if (i == n && digits > 0 && digits <= 15 && (end == n || p[end] == ' ')) return v == 0 ? 0.0 : double(neg ? -v : v);
    }
    char b[256];
    memcpy(b, rec + f->off, size_t(f->len));
    b[f->len] = 0;
    char* s = b;
    while (*s == ' ') s++;
    if (!*s) return 0.0;
    double v = strtod(s, nullptr);
    if (std::isnan(v)) v = 0.0;
    return v == 0.0 ? 0.0 : v;   // -0.0 keys as 0
}

// Right-justified decimal text; a value too wide for the field is held at the widest value
// that fits instead of the row of '*' some writers leave.
void field_put_long(const tb_field* f, uint8_t* rec, int64_t v) {
    char b[64];
    int w = f->len;
    if (f->type != 'N' && f->type != 'F') {
        int n = snprintf(b, sizeof b, "%lld", (long long)v);
        memset(rec + f->off, ' ', size_t(w));
        memcpy(rec + f->off, b, size_t(n < w ? n : w));
        return;
    }
    int d = f->dec;
    int intw = d > 0 ? w - d - 1 : w;
    if (intw < 1) intw = 1;
    int64_t maxv = 1;
    for (int i = 0; i < intw && maxv < (int64_t(1) << 40); i++) maxv *= 10;
    maxv -= 1;
    int64_t minv = intw > 1 ? -(maxv / 10) : 0;
    if (v > maxv) v = maxv;
    if (v < minv) v = minv;
    int n = d > 0 ? snprintf(b, sizeof b, "%*lld.%0*d", intw, (long long)v, d, 0)
                  : snprintf(b, sizeof b, "%*lld", w, (long long)v);
    if (n > w) n = w;
    memset(rec + f->off, ' ', size_t(w));
    memcpy(rec + f->off + (w - n), b, size_t(n));
}

std::vector<uint8_t> dbf_header_bytes(const std::vector<tb_field_def>& defs, bool has_cdx) {
    uint32_t hlen = 32 + 32 * uint32_t(defs.size()) + 1;
    uint32_t reclen = 1;
    for (auto& d : defs) reclen += uint32_t(d.width);
    std::vector<uint8_t> h(hlen, 0);
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    h[0] = 0x03;
    h[1] = uint8_t(tmv.tm_year % 100); h[2] = uint8_t(tmv.tm_mon + 1); h[3] = uint8_t(tmv.tm_mday);
    put16(&h[8], uint16_t(hlen));
    put16(&h[10], uint16_t(reclen));
    h[28] = has_cdx ? 0x01 : 0x00;
    // Code page 437, which the names' bytes above 127 are in: readers that translate code pages
    // refuse or garble a table whose mark is 0.
    h[29] = 0x01;
    uint32_t off = 1;
    for (size_t i = 0; i < defs.size(); i++) {
        uint8_t* p = &h[32 + 32 * i];
        for (int j = 0; j < 10 && defs[i].name[j]; j++) {
            char c = defs[i].name[j];
            p[j] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        p[11] = uint8_t(defs[i].type);
        put32(p + 12, off);
        p[16] = uint8_t(defs[i].width);
        p[17] = uint8_t(defs[i].decimals);
        off += uint32_t(defs[i].width);
    }
    h[hlen - 1] = 0x0D;
    return h;
}

}  // namespace tbi
