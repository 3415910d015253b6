/* An LD_PRELOAD shim that makes the table engine's writes fail on cue: ENOSPC, EIO or a short
 * write, after the first N calls that reach a table (.dbf) or index (.cdx) file, or a file built
 * beside one to be renamed over it ("players.cdx.Xq3ZrT9a"). Every other file is left alone.
 *
 *   IOFAULT_AFTER=N   the first N matching calls pass; the ones after fail (unset: none fails)
 *   IOFAULT_MODE=     enospc | eio | short (the first failing write puts down half its bytes,
 *                     the calls after it get ENOSPC, as a disk that fills up mid-write)
 *   IOFAULT_ONCE=1    only one call fails (a short write: the rest then goes through)
 *   IOFAULT_MODE=power, IOFAULT_SEED=S: the machine loses power instead (see pw_lose_power)
 *   IOFAULT_LOG=path  one line per matching call: "seq call size offset result file"
 *   IOFAULT_READ_AT=B a read of a table (a name ending in .dbf) that takes in byte B fails with
 *                     EIO, as a disk with a bad sector there would; reads are not counted in N
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

enum { MODE_ENOSPC, MODE_EIO, MODE_SHORT, MODE_POWER };

static long after = -1;       /* -1: never fail */
static int mode = MODE_ENOSPC;
static int once;
static const char* log_path;
static long seq;               /* matching calls so far */
static int failed;             /* a fault has been given */
static unsigned long pw_seed = 1;
static long long read_at = -1; /* -1: no read fails */

__attribute__((constructor)) static void setup(void) {
    const char* a = getenv("IOFAULT_AFTER");
    const char* m = getenv("IOFAULT_MODE");
    const char* o = getenv("IOFAULT_ONCE");
    if (a && *a) after = strtol(a, NULL, 10);
    if (m && strcmp(m, "eio") == 0) mode = MODE_EIO;
    else if (m && strcmp(m, "short") == 0) mode = MODE_SHORT;
    else if (m && strcmp(m, "power") == 0) mode = MODE_POWER;
    const char* sd = getenv("IOFAULT_SEED");
    if (sd && *sd) pw_seed = strtoul(sd, NULL, 10) * 2654435761UL + 1;
    once = o && strcmp(o, "1") == 0;
    const char* ra = getenv("IOFAULT_READ_AT");
    if (ra && *ra) read_at = strtoll(ra, NULL, 10);
    log_path = getenv("IOFAULT_LOG");
    if (log_path && !*log_path) log_path = NULL;
}

/* The real call, looked up once: the engine's threads may make their first calls at once, so the
 * pointer is kept with atomic loads and stores (any of them finds the same one). */
#define REAL(name) static __typeof__(name)* real_##name##_found; \
    __typeof__(name)* real_##name = __atomic_load_n(&real_##name##_found, __ATOMIC_ACQUIRE); \
    if (!real_##name) { \
        real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name); \
        __atomic_store_n(&real_##name##_found, real_##name, __ATOMIC_RELEASE); \
    }

/* A table, an index, or a file built beside one: "x.dbf", "X.CDX", "x.cdx.Xq3ZrT9a". */
static int table_name(const char* path) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t n = strlen(base);
    if (n >= 4 && (strcasecmp(base + n - 4, ".dbf") == 0 || strcasecmp(base + n - 4, ".cdx") == 0))
        return 1;
    const char* dot = strrchr(base, '.');
    if (!dot || dot - base < 4) return 0;
    return strncasecmp(dot - 4, ".dbf", 4) == 0 || strncasecmp(dot - 4, ".cdx", 4) == 0;
}

/* Descriptor -> file name, resolved through /proc once per open file. A descriptor number is
 * reused after a close: close() drops the entry, and one that another file took over by dup2
 * shows another identity in fstat and is resolved again. */
struct fd_entry { dev_t dev; ino_t ino; int known; int match; char name[256]; };
static struct fd_entry fds[1024];

static const struct fd_entry* lookup(int fd) {
    static struct fd_entry scratch;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return NULL;
    struct fd_entry* e = fd < 1024 ? &fds[fd] : &scratch;
    if (e->known && e->dev == st.st_dev && e->ino == st.st_ino) return e;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, e->name, sizeof e->name - 1);
    e->name[n > 0 ? n : 0] = '\0';
    e->dev = st.st_dev;
    e->ino = st.st_ino;
    e->match = S_ISREG(st.st_mode) && table_name(e->name);
    e->known = 1;
    return e;
}

/* close: the number may come back for another file, even one that reuses the inode number of a
 * table just renamed away. */
int close(int fd) {
    REAL(close);
    if (fd >= 0 && fd < 1024) fds[fd].known = 0;
    return real_close(fd);
}

/* --- Power loss ---
 * IOFAULT_MODE=power: every write to a matching file since that file's last fsync/fdatasync is
 * remembered (its bytes before and after). At the call after the first IOFAULT_AFTER, the
 * machine "loses power": each remembered write is kept, lost, or torn (only its first sectors
 * reach the disk), chosen at random from IOFAULT_SEED; the files are put in that state and the
 * process is killed (SIGKILL), as a machine that stops at once would leave them. A file's size
 * ends as some number of its first changes of size left it (sizes are journaled in order); data
 * past that size is gone. Renames count as done (the engine syncs a file before renaming it and
 * the directory after). */
struct pw_entry {
    dev_t dev;
    ino_t ino;
    char path[256];
    long long off;          /* -1: a change of size only */
    size_t len;
    unsigned char* before;  /* the bytes there before, before_len of them (the rest was past the end) */
    size_t before_len;
    unsigned char* after;
    long long size_before, size_after;
};
static struct pw_entry* pw;
static size_t pw_n, pw_cap;

static unsigned long pw_rand(void) {
    pw_seed = pw_seed * 6364136223846793005UL + 1442695040888963407UL;
    return pw_seed >> 33;
}

/* Remembers a write of n bytes at off (or, buf NULL, a change of size to off) before it is made. */
static void pw_remember(int fd, const struct fd_entry* e, const void* buf, size_t n, long long off) {
    if (mode != MODE_POWER) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    if (pw_n == pw_cap) {
        size_t cap = pw_cap ? pw_cap * 2 : 256;
        struct pw_entry* p = realloc(pw, cap * sizeof *pw);
        if (!p) return;
        pw = p;
        pw_cap = cap;
    }
    struct pw_entry* w = &pw[pw_n];
    memset(w, 0, sizeof *w);
    w->dev = st.st_dev;
    w->ino = st.st_ino;
    snprintf(w->path, sizeof w->path, "%s", e->name);
    w->size_before = st.st_size;
    if (buf) {
        w->off = off;
        w->len = n;
        w->after = malloc(n ? n : 1);
        w->before = malloc(n ? n : 1);
        if (!w->after || !w->before) return;
        memcpy(w->after, buf, n);
        ssize_t got = off < st.st_size ? pread(fd, w->before, n, off) : 0;
        w->before_len = got > 0 ? (size_t)got : 0;
        w->size_after = off + (long long)n > st.st_size ? off + (long long)n : st.st_size;
    } else {
        w->off = -1;
        w->size_after = off;
    }
    pw_n++;
}

/* A sync: what the file holds is on the disk. */
static void pw_synced(int fd) {
    if (mode != MODE_POWER) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    size_t k = 0;
    for (size_t i = 0; i < pw_n; i++) {
        if (pw[i].dev == st.st_dev && pw[i].ino == st.st_ino) { free(pw[i].before); free(pw[i].after); }
        else pw[k++] = pw[i];
    }
    pw_n = k;
}

static void pw_lose_power(void) {
    REAL(pwrite);
    REAL(ftruncate);
    REAL(close);
    for (size_t i = 0; i < pw_n; i++) {
        if (pw[i].path[0] == '\0') continue;
        struct stat st;
        int fd = open(pw[i].path, O_RDWR | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != pw[i].dev || st.st_ino != pw[i].ino) {
            if (fd >= 0) real_close(fd);
            continue;   /* renamed away or replaced: not the file written */
        }
        /* Back to the state of its last sync: its writes undone, newest first... */
        long long synced_size = pw[i].size_before;
        for (size_t j = pw_n; j-- > i;) {
            struct pw_entry* w = &pw[j];
            if (w->dev != pw[i].dev || w->ino != pw[i].ino) continue;
            if (w->off >= 0 && w->before_len) real_pwrite(fd, w->before, w->before_len, w->off);
            synced_size = w->size_before;
        }
        /* ...then its size as the k-th of its changes of size left it: the file system journals
         * sizes in order, so the changes that survive are the first ones... */
        size_t changes = 0;
        for (size_t j = i; j < pw_n; j++)
            if (pw[j].dev == pw[i].dev && pw[j].ino == pw[i].ino && pw[j].size_after != pw[j].size_before) changes++;
        size_t k = (size_t)(pw_rand() % (changes + 1));
        long long size = synced_size;
        for (size_t j = i, c = 0; j < pw_n && c < k; j++)
            if (pw[j].dev == pw[i].dev && pw[j].ino == pw[i].ino && pw[j].size_after != pw[j].size_before) {
                size = pw[j].size_after;
                c++;
            }
        real_ftruncate(fd, synced_size);
        real_ftruncate(fd, size);
        /* ...and each write's data kept whole, torn (its first sectors only) or lost, oldest
         * first, within that size. */
        for (size_t j = i; j < pw_n; j++) {
            struct pw_entry* w = &pw[j];
            if (w->dev != pw[i].dev || w->ino != pw[i].ino) continue;
            w->path[0] = '\0';
            unsigned long fate = pw_rand() % 4;   /* 0, 1 lost; 2 kept; 3 torn */
            if (w->off < 0 || w->off >= size) continue;
            size_t len = w->off + (long long)w->len > size ? (size_t)(size - w->off) : w->len;
            if (fate == 2) {
                real_pwrite(fd, w->after, len, w->off);
            } else if (fate == 3) {
                /* Sectors are written whole: a write within one sector is kept or lost, a longer
                 * one may stop at any sector boundary inside it. */
                long long first = (w->off / 512 + 1) * 512 - w->off;
                if (first < (long long)len) {
                    long long keep = first + 512 * (long long)(pw_rand() % ((len - (size_t)first) / 512 + 1));
                    if (keep > (long long)len) keep = (long long)len;
                    real_pwrite(fd, w->after, (size_t)keep, w->off);
                }
            }
        }
        real_close(fd);
    }
    kill(getpid(), SIGKILL);
    _exit(137);
}

static void note(const char* call, const char* name, long size, long long off, long result) {
    if (!log_path) return;
    REAL(write);
    char line[512];
    int n = snprintf(line, sizeof line, "%ld %s %ld %lld %ld %s\n", seq, call, size, off, result, name);
    int lf = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (lf < 0) return;
    if (n > 0) real_write(lf, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    REAL(close);
    real_close(lf);
}

/* Decides the fate of one matching call. Returns 0: pass it on whole; 1: write only half
 * (short mode, writes of two bytes or more); -1: fail it, errno set. */
static int verdict(int is_write, size_t size) {
    seq++;
    if (after < 0 || seq <= after || (once && failed)) return 0;
    if (mode == MODE_POWER) pw_lose_power();
    int first = !failed;
    failed = 1;
    if (first && mode == MODE_SHORT && is_write && size >= 2) return 1;
    errno = mode == MODE_EIO ? EIO : ENOSPC;
    return -1;
}

/* write and writev: the header, records and whole rebuilt files of programs that write them
 * through the stream (the engine itself uses pwrite; a change to it must not slip past). */
ssize_t write(int fd, const void* buf, size_t n) {
    REAL(write);
    const struct fd_entry* e = lookup(fd);
    if (!e || !e->match) return real_write(fd, buf, n);
    int v = verdict(1, n);
    if (v == 0) pw_remember(fd, e, buf, n, (long long)lseek(fd, 0, SEEK_CUR));
    ssize_t r = v < 0 ? -1 : real_write(fd, buf, v ? n / 2 : n);
    int saved = errno;
    note("write", e->name, (long)n, -1, (long)r);
    errno = saved;
    return r;
}

ssize_t writev(int fd, const struct iovec* iov, int cnt) {
    REAL(writev);
    const struct fd_entry* e = lookup(fd);
    if (!e || !e->match) return real_writev(fd, iov, cnt);
    size_t n = 0;
    for (int i = 0; i < cnt; i++) n += iov[i].iov_len;
    int v = verdict(1, n);
    ssize_t r;
    if (v == 0 && mode == MODE_POWER) {
        unsigned char* all = malloc(n ? n : 1);
        size_t at = 0;
        for (int i = 0; all && i < cnt; i++) { memcpy(all + at, iov[i].iov_base, iov[i].iov_len); at += iov[i].iov_len; }
        if (all) pw_remember(fd, e, all, n, (long long)lseek(fd, 0, SEEK_CUR));
        free(all);
    }
    if (v < 0) r = -1;
    else if (v == 0) r = real_writev(fd, iov, cnt);
    else {
        /* Half the bytes: the leading vectors whole, then part of the one the half ends in. */
        struct iovec part[64];
        int k = 0;
        size_t left = n / 2;
        for (int i = 0; i < cnt && i < 64 && left > 0; i++, k++) {
            part[k] = iov[i];
            if (part[k].iov_len > left) part[k].iov_len = left;
            left -= part[k].iov_len;
        }
        r = real_writev(fd, part, k);
    }
    int saved = errno;
    note("writev", e->name, (long)n, -1, (long)r);
    errno = saved;
    return r;
}

/* pwrite: how the engine writes records, the record count, deletion marks and rebuilt files. */
static ssize_t do_pwrite(ssize_t (*real)(int, const void*, size_t, off_t), const char* call,
                         int fd, const void* buf, size_t n, off_t off) {
    const struct fd_entry* e = lookup(fd);
    if (!e || !e->match) return real(fd, buf, n, off);
    int v = verdict(1, n);
    if (v == 0) pw_remember(fd, e, buf, n, (long long)off);
    ssize_t r = v < 0 ? -1 : real(fd, buf, v ? n / 2 : n, off);
    int saved = errno;
    note(call, e->name, (long)n, (long long)off, (long)r);
    errno = saved;
    return r;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    REAL(pwrite);
    return do_pwrite(real_pwrite, "pwrite", fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
    REAL(pwrite64);
    const struct fd_entry* e = lookup(fd);
    if (!e || !e->match) return real_pwrite64(fd, buf, n, off);
    int v = verdict(1, n);
    if (v == 0) pw_remember(fd, e, buf, n, (long long)off);
    ssize_t r = v < 0 ? -1 : real_pwrite64(fd, buf, v ? n / 2 : n, off);
    int saved = errno;
    note("pwrite", e->name, (long)n, (long long)off, (long)r);
    errno = saved;
    return r;
}

/* fsync and fdatasync: a flush, and a rebuilt file made durable before its rename, must learn
 * that the data never reached the disk (EIO from writeback is reported here and only here). */
static int do_sync(int (*real)(int), const char* call, int fd) {
    const struct fd_entry* e = lookup(fd);
    if (!e || !e->match) return real(fd);
    int r = verdict(0, 0) < 0 ? -1 : real(fd);
    int saved = errno;
    if (r == 0) pw_synced(fd);
    note(call, e->name, 0, -1, r);
    errno = saved;
    return r;
}

int fsync(int fd) {
    REAL(fsync);
    return do_sync(real_fsync, "fsync", fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    return do_sync(real_fdatasync, "fdatasync", fd);
}

/* ftruncate: the size of a file set without reserving its blocks (the index's growth where
 * the file system has no fallocate). Returns -1 (errno set) when the call is to fail, else 0. */
static int truncate_verdict(int fd, const char** name, long long new_size) {
    const struct fd_entry* e = lookup(fd);
    *name = NULL;
    if (!e || !e->match) return 0;
    *name = e->name;
    int v = verdict(0, 0);
    if (v == 0) pw_remember(fd, e, NULL, 0, new_size);
    return v;
}

int ftruncate(int fd, off_t len) {
    REAL(ftruncate);
    const char* name;
    int r = truncate_verdict(fd, &name, (long long)len) < 0 ? -1 : real_ftruncate(fd, len);
    int saved = errno;
    if (name) note("ftruncate", name, 0, (long long)len, r);
    errno = saved;
    return r;
}

int ftruncate64(int fd, off64_t len) {
    REAL(ftruncate64);
    const char* name;
    int r = truncate_verdict(fd, &name, (long long)len) < 0 ? -1 : real_ftruncate64(fd, len);
    int saved = errno;
    if (name) note("ftruncate", name, 0, (long long)len, r);
    errno = saved;
    return r;
}

/* posix_fallocate and fallocate: how the index grows, reserving the new pages' blocks. A
 * failing posix_fallocate returns the error number instead of setting errno. */
static int do_fallocate(int fd, off_t off, off_t len, int posix, int mode_arg,
                        int (*call)(int, int, off_t, off_t)) {
    const char* name;
    struct stat st;
    long long grown = fstat(fd, &st) == 0 ? (long long)st.st_size : 0;
    if (!(mode_arg & FALLOC_FL_KEEP_SIZE) && (long long)(off + len) > grown) grown = (long long)(off + len);
    int v = truncate_verdict(fd, &name, grown);
    int r, err = errno;
    if (v < 0) { r = -1; err = errno; }
    else { r = call(fd, mode_arg, off, len); err = posix ? r : errno; if (posix && r != 0) r = -1; }
    if (name) note("fallocate", name, (long)len, (long long)off, r);
    if (posix) return r == 0 ? 0 : err;
    errno = err;
    return r;
}

static int call_posix(int fd, int mode_arg, off_t off, off_t len) {
    (void)mode_arg;
    REAL(posix_fallocate);
    return real_posix_fallocate(fd, off, len);
}

static int call_posix64(int fd, int mode_arg, off_t off, off_t len) {
    (void)mode_arg;
    REAL(posix_fallocate64);
    return real_posix_fallocate64(fd, off, len);
}

static int call_linux(int fd, int mode_arg, off_t off, off_t len) {
    REAL(fallocate);
    return real_fallocate(fd, mode_arg, off, len);
}

int posix_fallocate(int fd, off_t off, off_t len) { return do_fallocate(fd, off, len, 1, 0, call_posix); }
int posix_fallocate64(int fd, off64_t off, off64_t len) { return do_fallocate(fd, off, len, 1, 0, call_posix64); }
int fallocate(int fd, int m, off_t off, off_t len) { return do_fallocate(fd, off, len, 0, m, call_linux); }
int fallocate64(int fd, int m, off64_t off, off64_t len) { return do_fallocate(fd, off, len, 0, m, call_linux); }

/* rename: a packed table or a rebuilt index takes the old one's place; when it fails, the old
 * file must still be there and whole. */
int rename(const char* from, const char* to) {
    REAL(rename);
    if (!table_name(from) && !table_name(to)) return real_rename(from, to);
    int r = verdict(0, 0) < 0 ? -1 : real_rename(from, to);
    int saved = errno;
    note("rename", to, 0, -1, r);
    errno = saved;
    return r;
}

/* renameat2: a rebuilt index trades places with the old one (RENAME_EXCHANGE), and trades back
 * when the packed table cannot follow it. */
int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned int flags) {
    REAL(renameat2);
    if (!table_name(from) && !table_name(to)) return real_renameat2(fromdir, from, todir, to, flags);
    int r = verdict(0, 0) < 0 ? -1 : real_renameat2(fromdir, from, todir, to, flags);
    int saved = errno;
    note("rename", to, 0, -1, r);
    errno = saved;
    return r;
}

/* pread: how the engine reads records. Only IOFAULT_READ_AT makes one fail. The name is looked
 * up on each call, not kept: several of the engine's threads read one table at once. */
static int bad_sector(int fd, size_t n, off_t off) {
    if (read_at < 0 || read_at < (long long)off || read_at >= (long long)off + (long long)n) return 0;
    char link[64], name[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, name, sizeof name - 1);
    if (len < 4) return 0;
    name[len] = '\0';
    return strcasecmp(name + len - 4, ".dbf") == 0;
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
    REAL(pread);
    if (bad_sector(fd, n, off)) { errno = EIO; return -1; }
    return real_pread(fd, buf, n, off);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t off) {
    REAL(pread64);
    if (bad_sector(fd, n, off)) { errno = EIO; return -1; }
    return real_pread64(fd, buf, n, off);
}
