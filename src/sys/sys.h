// The system layer: the only code that talks to the operating system about files, locks, names,
// configuration lines and the system log. Every layer above reaches the system through these
// calls, so that each rule (a whole write, an atomic replace, a DOS name) is written once.
//
// Calls that can fail return false (or -1) and leave the reason in errno; sys_error_text() turns
// it into words, including the layer's own reasons (SYS_ENOTREG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- Reasons of the layer's own, beside errno's ----------------------------------------------

// The path names something other than a regular file (a FIFO, a device, a directory).
constexpr int SYS_ENOTREG = 10001;
// A file ends before the bytes asked for.
constexpr int SYS_ESHORT = 10002;

// strerror() for errno values and the layer's own reasons above.
std::string sys_error_text(int err);

// ---- Whole reads and writes ------------------------------------------------------------------

// Reads exactly n bytes at off; false on an error (errno) or when the file ends first
// (errno SYS_ESHORT). EINTR is retried.
bool sys_read_at(int fd, void* buf, size_t n, uint64_t off);
// Writes exactly n bytes at off; false on an error (errno; ENOSPC for a write that wrote nothing).
bool sys_write_at(int fd, const void* buf, size_t n, uint64_t off);
// Writes all n bytes to a stream (pipe, socket, terminal). A descriptor in non-blocking mode
// that is full is waited on in poll() for at most wait_ms milliseconds in all (ETIMEDOUT then).
bool sys_write_all(int fd, const void* buf, size_t n, int wait_ms = 60000);
// One read(); EINTR retried. Returns what read() returns.
long sys_read_some(int fd, void* buf, size_t n);
// The size of an open file, or -1 (errno).
int64_t sys_file_size(int fd);
// Flushes a file's data (fdatasync) or data and metadata (fsync) to the device.
bool sys_sync_data(int fd);
bool sys_sync_all(int fd);
// Starts writing a file's changed pages to the device and returns without waiting, so that the
// syncs of several files that follow overlap their writes instead of taking turns. Makes
// nothing durable by itself; false (errno) where the system refuses, which costs only time.
bool sys_start_writeback(int fd);
// Closes a descriptor; false when the close itself reported a failed write-back.
bool sys_close(int fd);
// Sets a file's length.
bool sys_truncate(int fd, uint64_t size);
// Makes a file at least `end` bytes long with its blocks from `from` on reserved, so that a later
// write into them cannot fail for a full disk (ENOSPC comes here instead). Where the file system
// cannot reserve blocks, the length alone is set.
bool sys_reserve(int fd, uint64_t from, uint64_t end);

// ---- Opening and creating --------------------------------------------------------------------

enum : unsigned {
    SYS_READ = 0,          // open for reading only
    SYS_WRITE = 1u << 0,   // open for reading and writing
    SYS_NOFOLLOW = 1u << 1,  // refuse a symbolic link in the last part of the path (ELOOP)
    SYS_REGULAR = 1u << 2,   // refuse anything but a regular file (SYS_ENOTREG), at once: a FIFO
                             // or a device is opened non-blocking so that the open cannot hang
    SYS_APPEND = 1u << 3,    // open for writing at the end: every write lands after the last one
                             // in one piece, whoever else writes the file
    SYS_NOATIME = 1u << 4,   // reads leave the file's access time alone (a table read a million
                             // times a minute spends a tenth of each read on it), where the
                             // system lets this process ask (its owner's, or root); elsewhere the
                             // file opens as without it
};

// Opens an existing file; returns its descriptor (close-on-exec) or -1 with errno.
int sys_open(const std::string& path, unsigned flags);
// The same inside an open directory (dirfd from sys_open_dir), `name` one part with no "/".
int sys_open_in(int dirfd, const std::string& name, unsigned flags);
// Opens a directory (O_DIRECTORY); with nofollow a link to a directory is refused (ELOOP).
int sys_open_dir(const std::string& path, bool nofollow);

// Who owns a file and how it may be used, to give a new file what the one it replaces had.
struct sys_owner {
    bool known = false;   // false: nothing to copy (the file did not exist)
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t mode = 0;    // permission bits only (07777)
};

// The owner, group and mode of path (following links); known is false when it cannot be read.
sys_owner sys_owner_of(const std::string& path);
sys_owner sys_owner_of_fd(int fd);
// Gives an open file the owner and group of `like` where they differ and this process may (root;
// or a group it is a member of), and its mode. Without `like.known`, nothing changes.
bool sys_give_owner(int fd, const sys_owner& like);

// Creates a new file exclusively (never through a link, never an existing one: EEXIST), for
// reading and writing, with `mode` less the umask. Returns its descriptor or -1 with errno.
int sys_create_exclusive(const std::string& path, uint32_t mode);
int sys_create_in(int dirfd, const std::string& name, uint32_t mode);

// Opens a log or a list that several processes add lines to, making it when it is not there:
// each write goes to the end in one piece (SYS_APPEND), never through a link (ELOOP), only to a
// regular file (SYS_ENOTREG). A file that is there keeps its owner, group and mode; a new one is
// created exclusively with `new_mode` less the umask and then given `like`'s owner, group and mode
// (when like is known). Returns its descriptor or -1 with errno.
int sys_open_append(const std::string& path, const sys_owner& like, uint32_t new_mode);
int sys_open_append_in(int dirfd, const std::string& name, const sys_owner& like,
                       uint32_t new_mode);

// Creates a file beside `path` (same directory, so a rename keeps to one file system) under a
// name nobody can foresee, exclusively, with the owner, group and mode of `like` (or 0600 less
// the umask when like is not known). Returns its descriptor and sets *temp_path; -1 with errno.
int sys_create_temp_beside(const std::string& path, const sys_owner& like, std::string* temp_path);

// Replaces `path` by `bytes` atomically: a temporary file beside it written whole, synced, given
// the owner, group and mode of the file it replaces (`new_mode` less the umask when there is none),
// renamed into place, the directory synced. A reader sees the old file or the new one, never a mix.
bool sys_replace_file(const std::string& path, std::string_view bytes, uint32_t new_mode);

// Renames from onto to (replacing it).
bool sys_rename(const std::string& from, const std::string& to);
// Swaps two paths' files in one step; false with errno EINVAL or ENOSYS where the file system
// cannot, errno otherwise.
bool sys_exchange(const std::string& a, const std::string& b);
// Removes a file (not a directory); a file already gone counts as removed.
bool sys_remove(const std::string& path);
// The same inside an open directory (dirfd from sys_open_dir), `name` one part with no "/".
bool sys_remove_in(int dirfd, const std::string& name);
// Moves `name` from one open directory to `to_name` in another, never over a file already there
// (EEXIST, both left as they were); EXDEV when the two are on different file systems.
bool sys_move_in(int from_dirfd, const std::string& name, int to_dirfd, const std::string& to_name);
// Makes a directory (mode less the umask); an existing directory counts as made.
bool sys_make_dir(const std::string& path, uint32_t mode);
// Syncs a directory, so that the names renamed into it survive a power loss.
bool sys_sync_dir(const std::string& dir);
// Whether path names an existing file of any kind (lstat), and a regular file one may read.
bool sys_exists(const std::string& path);
bool sys_readable_file(const std::string& path);
// Reads a whole regular file of at most max_bytes (more: EFBIG); links followed unless
// SYS_NOFOLLOW is in flags. False with errno.
bool sys_read_file(const std::string& path, size_t max_bytes, std::string* out, unsigned flags = 0);
// The names in a directory, "." and ".." left out, in byte order; false with errno.
bool sys_list_dir(const std::string& dir, std::vector<std::string>* names);

// ---- Names: DOS names on a case-sensitive file system ----------------------------------------

// dir and name joined by one "/" ("" dir: the name alone); the directory part of a path ("" when
// none, "/" for the root) and its last part.
std::string sys_join_path(const std::string& dir, const std::string& name);
std::string sys_dir_part(const std::string& path);
std::string sys_base_part(const std::string& path);

// The one rule for DOS names: `name` in `dir` ("" the current directory) as it is spelled if such
// an entry exists, else the entry equal to it ignoring ASCII case, the smallest in byte order
// when several are. Returns dir joined with the name as it is on disk, "" when none matches.
std::string sys_find_dos_name(const std::string& dir, const std::string& name);
// The same for a path: its last part looked up in its directory.
std::string sys_find_dos_path(const std::string& path);
// The file that goes with `found` (a path as found above) under another extension, e.g. a table's
// index: the same stem as on disk with `ext` (".cdx") in any case; only when the stem is the one
// spelling of its name in the directory, another case of the stem. "" when there is none.
std::string sys_find_companion(const std::string& found, const std::string& ext);

// ---- Configuration lines ---------------------------------------------------------------------

// One line of a configuration file with a keyword on it.
struct sys_config_line {
    std::string keyword;   // the first word, as written
    std::string value;     // the rest, blanks and tabs trimmed from both ends ("" for none)
    int line = 0;          // the physical line it is on, from 1
};

// Only this many characters of a physical line are one line; the rest continues as the next.
constexpr size_t SYS_CONFIG_LINE_MAX = 256;

// Splits configuration text by the rules every reader of the game's configuration keeps: lines
// end at LF; a CR or a DOS end-of-file byte (^Z) at a line's end is no part of it; a NUL or CR
// inside is a blank; every SYS_CONFIG_LINE_MAX characters make a line of their own; ";" starts a
// comment to the end of the physical line. Calls fn for every line that holds a keyword.
void sys_each_config_line(std::string_view text, const std::function<void(const sys_config_line&)>& fn);

// ---- Locks: open-file-description byte-range locks -------------------------------------------
//
// Classic POSIX record locks belong to the process, so closing *any* descriptor of a file (a
// second open of the same table, a library reading it) silently drops every lock the process
// holds on it. These are open-file-description locks: they belong to the open file and end only
// with it, and they conflict with locks taken through other opens, other processes' classic
// locks included.

enum sys_lock_kind { SYS_LOCK_READ, SYS_LOCK_WRITE, SYS_UNLOCK };

// What the kernel says of a lock that stands in the way.
struct sys_lock_holder {
    bool known = false;      // false: nothing was found (or the look failed)
    bool write = false;      // a write (exclusive) lock; else a read (shared) one
    int64_t pid = -1;        // the holder's process for a classic lock; -1 for an OFD lock
    uint64_t start = 0;      // the range the lock covers
    uint64_t len = 0;        // 0: to the end of any file
};

// Takes (or with SYS_UNLOCK gives up) the range [start, start+len) (len 0: to any end). When
// another open holds a conflicting lock, waits at most wait_ms milliseconds (0: not at all),
// sleeping in poll() between tries, then fails with EAGAIN and, when holder is given, what holds
// it. Other failures keep their errno.
bool sys_lock_range(int fd, sys_lock_kind kind, uint64_t start, uint64_t len, int wait_ms,
                    sys_lock_holder* holder = nullptr);
// Whether a lock of `kind` over the range would meet another open's lock, without taking it:
// 1 and *holder when it would, 0 when not, -1 with errno when the look fails.
int sys_lock_test(int fd, sys_lock_kind kind, uint64_t start, uint64_t len, sys_lock_holder* holder);

// ---- The system log --------------------------------------------------------------------------

enum sys_log_level { SYS_LOG_ERR, SYS_LOG_WARNING, SYS_LOG_NOTICE, SYS_LOG_INFO };

// Names the program in every later line (default "tumbleweed"); lines carry the process id.
void sys_log_ident(const char* ident);
// One line to the system log; control bytes in it are shown as "?" so that nothing read from a
// file or a caller reaches the sysop's terminal as a command.
void sys_log(sys_log_level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
