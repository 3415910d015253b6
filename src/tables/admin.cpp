// The administrative operations: creating a table with its index, describing fields and tags,
// and walking records raw. The whole-file rebuilds, reindex and pack, are in rebuild.cpp.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/sys.h"
#include "tables/internal.h"

namespace tbi {
// Defined in build.cpp. It fills a 1024-byte header with the key length, the direction and the
// expression text from byte 512; the root offset stays zero until write_index has laid out the
// tree and knows it.
std::vector<uint8_t> tag_header_for(int klen, const std::string& expr, bool desc);
}
using namespace tbi;

// A bare name gives ".", "a/b.dbf" gives "a", and "/b.dbf" gives "/" because a slash in first
// place is kept.
static std::string dir_of(const std::string& path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? "." : path.substr(0, s ? s : 1);
}

// A new table's file: created exclusively and never through a link, readable and writable by
// its owner and the game directory's group only (0660 less the umask), in that group whatever
// group this process runs in, so that every account of the group (the BBS's nodes, the sysop)
// plays and no other account can read the players or lock them.
static int new_table_file(const std::string& path) {
    int fd = sys_create_exclusive(path, 0660);
    if (fd < 0) return -1;
    struct stat dir, mine;
    // The group is changed only when it differs, and uid_t(-1) leaves the owner alone. A failed
    // change only warns: the file is still returned and the creation goes on.
    if (stat(dir_of(path).c_str(), &dir) == 0 && fstat(fd, &mine) == 0 && mine.st_gid != dir.st_gid &&
        fchown(fd, uid_t(-1), dir.st_gid) != 0)
        warn("%s: the new file cannot take the game directory's group %u (%s); it is in group %u",
             base_of(path).c_str(), unsigned(dir.st_gid), strerror(errno), unsigned(mine.st_gid));
    return fd;
}

// Every definition is checked, and every tag expression parsed, before new_table_file first
// touches the disk, so a bad definition leaves nothing behind. The table is written and synced
// first, then the index.
int tb_create(const char* name, const tb_field_def* fields, int nfields, const tb_tag_def* tags, int ntags) {
    std::string base = name;
    // The ending is dropped in any letter case, so "players.DBF" makes players.dbf and
    // players.cdx.
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dbf") == 0) base.resize(base.size() - 4);
    std::string dbf = base + ".dbf", cdx = base + ".cdx";
    std::string fns = base_of(dbf);
    const char* fn = fns.c_str();
    if (nfields < 1 || nfields > 255 || ntags < 0 || ntags > 32)
        return fail(TB_ERR_CREATE, "%s: %d fields and %d tags cannot make a table", fn, nfields, ntags);
    std::vector<tb_field_def> defs(fields, fields + nfields);
    // Starts at 1 for the deletion flag that leads each record: a C field of 10 and an N field of
    // 8 make 19 bytes.
    int reclen = 1;
    for (auto& d : defs) {
        size_t nl = d.name ? strlen(d.name) : 0;
        // Decimals must leave room for the point and a digit before it: width 5 takes at most 3,
        // while widths 1 and 2 take none.
        bool ok = nl >= 1 && nl <= 10 && ((d.type == 'C' && d.width >= 1 && d.width <= 254) ||
                  (d.type == 'N' && d.width >= 1 && d.width <= 20 && d.decimals >= 0 &&
                   (d.decimals == 0 || d.decimals < d.width - 1)));
        if (!ok) return fail(TB_ERR_CREATE, "%s: field %s is not a valid C or N field", fn, d.name ? d.name : "?");
        for (auto& e : defs) if (&e != &d && strcasecmp(e.name, d.name) == 0)
            return fail(TB_ERR_CREATE, "%s: field %s appears twice", fn, d.name);
        reclen += d.width;
    }
    if (reclen > 65535) return fail(TB_ERR_CREATE, "%s: records would be too long", fn);
    if (!find_file(dir_of(dbf) == "." && dbf.find('/') == std::string::npos ? "" : dir_of(dbf), base_of(dbf)).empty() ||
        sys_exists(cdx))
        return fail(TB_ERR_CREATE, "%s: the table already exists", fn);
    std::vector<uint8_t> head = dbf_header_bytes(defs, ntags > 0);
    head.push_back(0x1A);
    // A scratch table gives the tag expressions fields to refer to.
    tb_table scratch;
    scratch.dbf_base = fns;
    // Offsets skip the deletion flag too, so fields of 10 and 8 bytes lie at 1 and 11.
    int off = 1;
    for (auto& d : defs) {
        auto f = std::make_unique<tb_field>();
        memset(f.get(), 0, sizeof(tb_field));
        f->t = &scratch;
        for (int i = 0; i < 10 && d.name[i]; i++) f->name[i] = char(toupper((unsigned char)d.name[i]));
        f->type = d.type; f->len = d.width; f->dec = d.decimals; f->off = off;
        off += d.width;
        scratch.fields.push_back(std::move(f));
    }
    std::vector<build_tag> bt;
    for (int i = 0; i < ntags; i++) {
        const tb_tag_def& td = tags[i];
        size_t nl = td.name ? strlen(td.name) : 0;
        if (nl < 1 || nl > 10 || !td.expr) return fail(TB_ERR_CREATE, "%s: tag %d has no valid name", fn, i + 1);
        // A numeric expression always has an 8-byte key. Anything else is parsed again with width
        // 0, and its key length is the sum of its terms: widths 10 and 4 give 14.
        key_expr probe = parse_expr(&scratch, td.expr, 8);
        int klen = 0;
        if (probe.ok && probe.numeric) klen = 8;
        else {
            key_expr ce = parse_expr(&scratch, td.expr, 0);
            if (!ce.ok) return fail(TB_ERR_CREATE, "%s: tag %s: expression %s is not supported", fn, td.name, td.expr);
            for (auto& tm : ce.terms) klen += tm.str ? tm.str_w : scratch.fields[size_t(tm.field)]->len;
            if (klen > 240) return fail(TB_ERR_CREATE, "%s: tag %s: key of %d bytes is too long", fn, td.name, klen);
        }
        build_tag b;
        // A character key can also be 8 bytes long, so the length alone does not decide the fill.
        // With g null, write_index has no open tag to hand the new offsets to.
        b.g = nullptr; b.klen = klen; b.fill = klen == 8 && probe.numeric ? 0 : ' ';
        b.name = td.name;
        for (auto& c : b.name) c = char(toupper((unsigned char)c));
        // Names are compared after upper-casing, so "name" and "NAME" clash.
        for (auto& o : bt) if (o.name == b.name) return fail(TB_ERR_CREATE, "%s: tag %s appears twice", fn, td.name);
        b.rawhdr = tag_header_for(klen, td.expr, td.descending != 0);
        bt.push_back(std::move(b));
    }
    int fd = new_table_file(dbf);
    if (fd < 0) return fail(TB_ERR_CREATE, "%s: cannot create: %s", fn, sys_error_text(errno).c_str());
    // The first failure's reason is kept: the closes and removals after it change errno.
    errno = 0;
    bool ok = write_at(fd, head.data(), head.size(), 0) && sys_sync_all(fd);
    int err = errno;
    // The close runs even after a failed write, but its error counts only when nothing failed
    // before it.
    if (!sys_close(fd) && ok) { ok = false; err = errno; }
    if (ok && ntags > 0) {
        int cfd = new_table_file(cdx);
        // With no sources, write_index gives each tag a tree of one empty leaf. It returns the
        // file's end offset, or 0 on failure.
        std::vector<key_sorter*> none;
        ok = cfd >= 0 && write_index(cfd, bt, none, 0, dir_of(cdx)) != 0 && sys_sync_all(cfd);
        err = errno;
        if (cfd >= 0 && !sys_close(cfd) && ok) { ok = false; err = errno; }
    }
    if (!ok) {
        sys_remove(dbf);
        sys_remove(cdx);
        return fail(TB_ERR_CREATE, "%s: cannot write the new table: %s", fn, reason(err).c_str());
    }
    return 0;
}

int tb_field_count(tb_table* t) { return int(t->fields.size()); }
// The table keeps ownership of the field; the caller must not free it.
tb_field* tb_field_at(tb_table* t, int i) { return i >= 0 && i < int(t->fields.size()) ? t->fields[size_t(i)].get() : nullptr; }
char fld_type(tb_field* f) { return f->type; }
int tb_tag_count(tb_table* t) { return int(t->tags.size()); }
tb_tag* tb_tag_at(tb_table* t, int i) { return i >= 0 && i < int(t->tags.size()) ? t->tags[size_t(i)].get() : nullptr; }
const char* tag_name(tb_tag* g) { return g->name.c_str(); }
int tag_descending(tb_tag* g) { return g->desc ? 1 : 0; }
// Kind 0 gives "", and is the only kind tb_walk accepts.
const char* tag_kind(tb_tag* g) { return g->kind == 1 ? "collated" : g->kind == 2 ? "bitmap" : ""; }
// Points into the table's own record buffer, not at a copy.
const char* tb_record_raw(tb_table* t) { return reinterpret_cast<const char*>(t->rec.data()); }

int tb_walk(tb_table* t, tb_tag* tag, int (*visit)(void*, long, const char*, int), void* ctx) {
    // A walk in record order under the tag's name would pass for the tag's order.
    if (tag && tag->kind != 0)
        return fail(TB_ERR_UNSUPPORTED, "%s: tag %s is a %s tag, which this engine does not read",
                    t->cdx_base.c_str(), tag->name.c_str(), tag_kind(tag));
    // Only the tag selection is saved and put back; the record position is not.
    tb_tag* saved = t->sel;
    tb_select(t, tag);
    int rc = tb_top(t);
    while (rc == 0 && !t->eof) {
        // Stopping early leaves rc at 0, so it is not reported as an error.
        if (visit(ctx, long(t->recno), tb_record_raw(t), int(t->reclen))) break;
        rc = tb_skip(t, 1);
        // A 3 from tb_skip is no error here; the loop's eof test decides whether the walk goes on.
        if (rc == 3) rc = 0;
    }
    tb_select(t, saved);
    // Only negative codes reach the caller; a positive one from tb_top ends the walk as a success.
    return rc < 0 ? rc : 0;
}
