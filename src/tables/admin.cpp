// The administrative operations: creating a table with its index, describing fields and tags,
// walking records raw, and the whole-file work of reindex and pack, which build new files
// beside the old ones, synced, and only then rename them into place (see tb_pack for what a
// crash between a pack's two renames leaves).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tables/internal.h"

namespace tbi {
std::vector<uint8_t> tag_header_for(int klen, const std::string& expr, bool desc);
}
using namespace tbi;

static std::string dir_of(const std::string& path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? "." : path.substr(0, s ? s : 1);
}

static void sync_dir(const std::string& path) {
    int d = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) { fsync(d); close(d); }
}

// A file for the new contents of path, beside it so that the rename that puts it into place
// stays on one file system: created exclusively (O_EXCL) under a name nobody can foresee, and
// never through a link (O_NOFOLLOW), so that whoever can write the game directory cannot make a
// pack run by root write anywhere else. It takes the mode, owner and group of the file it is to
// replace (like_fd); an owner or group it cannot keep is said, and the file is still made.
static int create_beside(const std::string& path, int like_fd, std::string& tmp) {
    struct stat st;
    const bool have = like_fd >= 0 && fstat(like_fd, &st) == 0;
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 64; attempt++) {
        uint8_t r[8];
        if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) return -1;
        tmp = path + ".";
        for (uint8_t b : r) tmp += abc[b % 62];
        int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (have && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
            warn("%s: the rebuilt file cannot keep owner %u and group %u (%s); it belongs to %u:%u",
                 base_of(path).c_str(), unsigned(st.st_uid), unsigned(st.st_gid), strerror(errno),
                 unsigned(geteuid()), unsigned(getegid()));
        fchmod(fd, have ? st.st_mode & 07777 : 0664);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes data to a new file beside path (see create_beside), synced; returns its descriptor
// (kept open) and its name in tmp, or -1.
static int write_beside(const std::string& path, int like_fd, const std::vector<uint8_t>& data,
                        bool lock_share, std::string& tmp) {
    int fd = create_beside(path, like_fd, tmp);
    if (fd < 0) return -1;
    // The new table is held exclusively before it gets its name, so no other program can slip
    // in a shared open between the rename and our lock.
    if ((lock_share && !lock_range(fd, F_WRLCK, kLockShare, 1, false)) ||
        !write_at(fd, data.data(), data.size(), 0) || fsync(fd) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    return fd;
}

int tb_create(const char* name, const tb_field_def* fields, int nfields, const tb_tag_def* tags, int ntags) {
    std::string base = name;
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dbf") == 0) base.resize(base.size() - 4);
    std::string dbf = base + ".dbf", cdx = base + ".cdx";
    std::string fns = base_of(dbf);
    const char* fn = fns.c_str();
    if (nfields < 1 || nfields > 255 || ntags < 0 || ntags > 32)
        return fail(TB_ERR_CREATE, "%s: %d fields and %d tags cannot make a table", fn, nfields, ntags);
    std::vector<tb_field_def> defs(fields, fields + nfields);
    int reclen = 1;
    for (auto& d : defs) {
        size_t nl = d.name ? strlen(d.name) : 0;
        bool ok = nl >= 1 && nl <= 10 && ((d.type == 'C' && d.width >= 1 && d.width <= 254) ||
                  (d.type == 'N' && d.width >= 1 && d.width <= 20 && d.decimals >= 0 &&
                   (d.decimals == 0 || d.decimals < d.width - 1)));
        if (!ok) return fail(TB_ERR_CREATE, "%s: field %s is not a valid C or N field", fn, d.name ? d.name : "?");
        for (auto& e : defs) if (&e != &d && strcasecmp(e.name, d.name) == 0)
            return fail(TB_ERR_CREATE, "%s: field %s appears twice", fn, d.name);
        reclen += d.width;
    }
    if (reclen > 65535) return fail(TB_ERR_CREATE, "%s: records would be too long", fn);
    struct stat st;
    if (!find_file(dir_of(dbf) == "." && dbf.find('/') == std::string::npos ? "" : dir_of(dbf), base_of(dbf)).empty() ||
        stat(cdx.c_str(), &st) == 0)
        return fail(TB_ERR_CREATE, "%s: the table already exists", fn);
    std::vector<uint8_t> head = dbf_header_bytes(defs, ntags > 0);
    head.push_back(0x1A);
    // A scratch table gives the tag expressions fields to refer to.
    tb_table scratch;
    scratch.dbf_base = fns;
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
        b.g = nullptr; b.klen = klen; b.fill = klen == 8 && probe.numeric ? 0 : ' ';
        b.name = td.name;
        for (auto& c : b.name) c = char(toupper((unsigned char)c));
        for (auto& o : bt) if (o.name == b.name) return fail(TB_ERR_CREATE, "%s: tag %s appears twice", fn, td.name);
        b.rawhdr = tag_header_for(klen, td.expr, td.descending != 0);
        bt.push_back(std::move(b));
    }
    int fd = open(dbf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0) return fail(TB_ERR_CREATE, "%s: cannot create: %s", fn, strerror(errno));
    bool ok = write_at(fd, head.data(), head.size(), 0) && fsync(fd) == 0;
    close(fd);
    if (ok && ntags > 0) {
        std::vector<uint8_t> img = build_index(bt, 0);
        int cfd = open(cdx.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
        ok = cfd >= 0 && write_at(cfd, img.data(), img.size(), 0) && fsync(cfd) == 0;
        if (cfd >= 0) close(cfd);
    }
    if (!ok) {
        unlink(dbf.c_str());
        unlink(cdx.c_str());
        return fail(TB_ERR_CREATE, "%s: cannot write the new table", fn);
    }
    return 0;
}

int tb_field_count(tb_table* t) { return int(t->fields.size()); }
tb_field* tb_field_at(tb_table* t, int i) { return i >= 0 && i < int(t->fields.size()) ? t->fields[size_t(i)].get() : nullptr; }
char fld_type(tb_field* f) { return f->type; }
int fld_decimals(tb_field* f) { return f->dec; }
int tb_tag_count(tb_table* t) { return int(t->tags.size()); }
tb_tag* tb_tag_at(tb_table* t, int i) { return i >= 0 && i < int(t->tags.size()) ? t->tags[size_t(i)].get() : nullptr; }
const char* tag_name(tb_tag* g) { return g->name.c_str(); }
const char* tag_expr(tb_tag* g) { return g->expr.c_str(); }
const char* tag_for(tb_tag* g) { return g->forexpr.c_str(); }
int tag_descending(tb_tag* g) { return g->desc ? 1 : 0; }
int tag_usable(tb_tag* g) { return g->usable ? 1 : 0; }
const char* tb_record_raw(tb_table* t) { return reinterpret_cast<const char*>(t->rec.data()); }
int tb_record_len(tb_table* t) { return int(t->reclen); }

int tb_walk(tb_table* t, tb_tag* tag, int (*visit)(void*, long, const char*, int), void* ctx) {
    tb_tag* saved = t->sel;
    tb_select(t, tag && tag->kind == 0 ? tag : nullptr);
    int rc = tb_top(t);
    while (rc == 0 && !t->eof) {
        if (visit(ctx, long(t->recno), tb_record_raw(t), int(t->reclen))) break;
        rc = tb_skip(t, 1);
        if (rc == 3) rc = 0;
    }
    tb_select(t, saved);
    return rc < 0 ? rc : 0;
}

// --- Reindex and pack ---

static int replace_index(tb_table* t, std::vector<build_tag>& bt) {
    std::vector<uint8_t> img = build_index(bt, t->counter + 1);
    if (img.empty()) return fail(TB_ERR_UNSUPPORTED, "%s: too many tags to rebuild", t->cdx_base.c_str());
    std::string tmp;
    int nfd = write_beside(t->cdx_path, t->cfd, img, false, tmp);
    if (nfd < 0 || rename(tmp.c_str(), t->cdx_path.c_str()) != 0) {
        if (nfd >= 0) { close(nfd); unlink(tmp.c_str()); }
        return fail(TB_ERR_WRITE, "%s: cannot write the rebuilt index", t->cdx_base.c_str());
    }
    sync_dir(t->cdx_path);
    cdx_unmap(t);
    close(t->cfd);
    t->cfd = nfd;
    drop_cache(t);
    t->cache_valid = false;
    t->cdx_size = img.size();
    if (!cdx_remap(t)) { t->damaged = true; return fail(TB_ERR_READ, "%s: cannot map the rebuilt index", t->cdx_base.c_str()); }
    return 0;
}

int tb_reindex(tb_table* t) {
    if (tb_lib.error_code != 0 && !t->damaged) return TB_ERR_REFUSED;
    if (!t->excl) return fail(TB_ERR_LOCK, "%s: a reindex needs the table opened exclusively", t->dbf_base.c_str());
    if (t->ro) return fail(TB_ERR_WRITE, "%s: the table is open for reading only", t->dbf_base.c_str());
    if (t->cfd < 0) return 0;
    // The records the new index is built from reach the disk before it does.
    if (!t->damaged) { int rc = tb_sync(t); if (rc) return rc; }
    else if (fdatasync(t->fd) != 0) return fail(TB_ERR_WRITE, "%s: cannot flush to disk", t->dbf_base.c_str());
    std::vector<build_tag> bt;
    if (int rc = collect_keys(t, bt)) return rc;
    if (int rc = replace_index(t, bt)) return rc;
    t->damaged = false;
    return tb_top(t);
}

int tb_reindex_file(const char* name) {
    tb_settings saved = tb_lib;
    tb_lib.exclusive = 1;
    tb_lib.read_only = 0;
    tb_lib.auto_open = 1;
    tb_table* t = tb_open(name);
    tb_lib.exclusive = saved.exclusive;
    tb_lib.read_only = saved.read_only;
    tb_lib.auto_open = saved.auto_open;
    if (!t) return TB_ERR_OPEN;
    t->damaged = true;   // the trees are not trusted: nothing is written back from them
    t->changed = false;
    int rc = tb_reindex(t);
    tb_close(t);
    return rc;
}

int tb_pack(tb_table* t) {
    if (tb_lib.error_code != 0) return TB_ERR_REFUSED;
    if (!t->excl) return fail(TB_ERR_LOCK, "%s: a pack needs the table opened exclusively", t->dbf_base.c_str());
    if (int rc = tb_flush(t)) return rc;
    if (t->damaged || t->ro) return fail(TB_ERR_REFUSED, "%s: not packed: the table is damaged or read only", t->dbf_base.c_str());
    for (auto& g : t->tags)
        if (!g->usable) return fail(TB_ERR_UNSUPPORTED, "%s: tag %s cannot be rebuilt, the table is not packed", t->cdx_base.c_str(), g->name.c_str());
    dbf_refresh_count(t);
    // The new table: the old header, then the active records, read and written in large runs,
    // so that memory stays the same however long the table is.
    std::vector<uint8_t> head(t->hlen);
    if (!read_at(t->fd, head.data(), t->hlen, 0)) return fail(TB_ERR_READ, "%s: cannot read the header", t->dbf_base.c_str());
    std::string tmp;
    int nfd = write_beside(t->dbf_path, t->fd, head, true, tmp);
    if (nfd < 0) return fail(TB_ERR_WRITE, "%s: cannot write the packed table", t->dbf_base.c_str());
    const uint32_t run = std::max<uint32_t>(1, (1u << 20) / t->reclen);
    std::vector<uint8_t> buf(size_t(run) * t->reclen), out;
    out.reserve(buf.size());
    uint32_t kept = 0;
    uint64_t at = t->hlen;
    bool ok = true;
    for (uint32_t r = 1; ok && r <= t->count; r += run) {
        uint32_t n = std::min(run, t->count - r + 1);
        if (!read_at(t->fd, buf.data(), size_t(n) * t->reclen, t->hlen + uint64_t(r - 1) * t->reclen)) { ok = false; break; }
        out.clear();
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t* rec = buf.data() + size_t(i) * t->reclen;
            if (rec[0] == '*') continue;
            out.insert(out.end(), rec, rec + t->reclen);
            kept++;
        }
        ok = write_at(nfd, out.data(), out.size(), at);
        at += out.size();
    }
    uint8_t eofb = 0x1A, cnt[4];
    put32(cnt, kept);
    ok = ok && write_at(nfd, &eofb, 1, at) && write_at(nfd, cnt, 4, 4) && fsync(nfd) == 0;
    if (!ok) {
        close(nfd);
        unlink(tmp.c_str());
        return fail(TB_ERR_WRITE, "%s: cannot write the packed table", t->dbf_base.c_str());
    }
    // Keys come from the new file, so that record numbers are the packed ones, and the new
    // index is written beside the old one too, synced, before either file is renamed.
    int ofd = t->fd;
    uint32_t ocount = t->count;
    t->fd = nfd;
    t->count = kept;
    std::string ctmp;
    std::vector<uint8_t> img;
    int ncfd = -1, rc = 0;
    if (t->cfd >= 0) {
        std::vector<build_tag> bt;
        rc = collect_keys(t, bt);
        if (rc == 0) img = build_index(bt, t->counter + 1);
        if (rc == 0 && img.empty()) rc = fail(TB_ERR_UNSUPPORTED, "%s: too many tags to rebuild", t->cdx_base.c_str());
        if (rc == 0 && (ncfd = write_beside(t->cdx_path, t->cfd, img, false, ctmp)) < 0)
            rc = fail(TB_ERR_WRITE, "%s: cannot write the rebuilt index", t->cdx_base.c_str());
    }
    // The index is renamed first and the table last. A crash between the two leaves the old
    // table whole, every record of it still there (the deleted ones too), with the packed
    // table's index: its keys name the wrong records and miss the last ones, which the check
    // reports and a reindex mends, and the pack can simply be run again. The index trades places
    // with the new one (RENAME_EXCHANGE), so that a failed table rename can swap it back; a file
    // system without the exchange gets a plain rename and no way back.
    bool swapped = false, index_moved = false;
    if (rc == 0 && ncfd >= 0) {
        if (renameat2(AT_FDCWD, ctmp.c_str(), AT_FDCWD, t->cdx_path.c_str(), RENAME_EXCHANGE) == 0) swapped = index_moved = true;
        else if ((errno == EINVAL || errno == ENOSYS) && rename(ctmp.c_str(), t->cdx_path.c_str()) == 0) index_moved = true;
        else rc = fail(TB_ERR_WRITE, "%s: cannot put the rebuilt index into place", t->cdx_base.c_str());
    }
    if (rc == 0 && rename(tmp.c_str(), t->dbf_path.c_str()) != 0) {
        if (index_moved && !(swapped && renameat2(AT_FDCWD, ctmp.c_str(), AT_FDCWD, t->cdx_path.c_str(), RENAME_EXCHANGE) == 0)) {
            // The old index could not be put back: the old table now has the packed one's.
            t->damaged = true;
            rc = fail(TB_ERR_WRITE, "%s: cannot rename the packed table into place, nor put the old index back: "
                      "the table is as it was, its index needs a reindex", t->dbf_base.c_str());
        } else {
            rc = fail(TB_ERR_WRITE, "%s: cannot rename the packed table into place", t->dbf_base.c_str());
        }
    }
    if (rc != 0) {
        close(nfd);
        unlink(tmp.c_str());
        if (ncfd >= 0) {
            close(ncfd);
            // Beside the table now: the unused new index, or after a failed swap back the old
            // one, which the reindex the table now needs does not want either.
            unlink(ctmp.c_str());
        }
        t->fd = ofd;
        t->count = ocount;
        return rc;
    }
    if (swapped) unlink(ctmp.c_str());   // the old index, swapped out
    sync_dir(t->dbf_path);
    dbf_unmap(t);
    close(ofd);
    if (ncfd >= 0) {
        cdx_unmap(t);
        close(t->cfd);
        t->cfd = ncfd;
        drop_cache(t);
        t->cache_valid = false;
        t->cdx_size = img.size();
        if (!cdx_remap(t)) { t->damaged = true; return fail(TB_ERR_READ, "%s: cannot map the rebuilt index", t->cdx_base.c_str()); }
    }
    return tb_top(t);
}
