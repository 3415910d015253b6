// The table engine's public face: dBASE/FoxPro tables (.DBF) with compact compound indexes (.CDX),
// opened shared by several processes. The game sees tables, fields and tags as opaque handles and
// the operations below; nothing of a lock, a page or a file descriptor leaks out.
#pragma once

#include <cstddef>
#include <cstdint>

struct tb_table;   // one open table with its production index
struct tb_field;   // one field of an open table; always reads and writes the current record
struct tb_tag;     // one tag of the table's compound index

// Error numbers the engine records (negative; 0 is no error).
enum : int {
    TB_OK            = 0,
    TB_ERR_OPEN      = -60,   // a table or its index cannot be opened (missing, held exclusively)
    TB_ERR_CREATE    = -61,
    TB_ERR_READ      = -70,
    TB_ERR_WRITE     = -71,
    TB_ERR_LOCK      = -72,   // a lock could not be had within the open's lock_attempts
    TB_ERR_CORRUPT   = -80,   // a file's contents contradict its own header or structure
    TB_ERR_UNSUPPORTED = -81, // a valid file of a kind this engine refuses (collated, bitmap tags)
    TB_ERR_FIELD     = -210,  // no field of that name
    TB_ERR_TAG       = -220,  // no tag of that name
    TB_ERR_REFUSED   = -300,  // an operation refused because an error is already recorded
};

inline constexpr size_t tb_cache_bytes_default = 1536u << 10;
inline constexpr size_t tb_cache_bytes_least = 64u << 10;    // a walk's path and its neighbours
inline constexpr size_t tb_cache_bytes_most = 256u << 20;

// How one open takes its table. Each open keeps its own: what one open was given never reaches
// another.
struct tb_open_options {
    int exclusive = 0;       // the table to this process alone
    int read_only = 0;
    int auto_open = 1;       // the production index opened with the table
    int read_lock = 0;       // each record read under its lock
    int lock_attempts = -1;  // tries for a lock, about 0.1 s apart; -1 waits up to a minute
    // Every flush durable as well: tb_flush then waits for the disk, as tb_sync does. See
    // tb_flush for what each survives.
    int sync_on_flush = 0;
    // Bytes of index pages the open keeps between reads, for as long as nobody changes the
    // index. The default holds every interior page of a million players' name tag and the leaves
    // last visited; a budget near the tag's size keeps its leaves too. Taken between
    // tb_cache_bytes_least and tb_cache_bytes_most.
    size_t cache_bytes = tb_cache_bytes_default;
};

// Shows the engine's error reports and what it says while it mends a table; the default writes
// to stderr, nullptr shows nothing. The door installs one that shows it on the local console and
// waits for a key only when a local keyboard is there. Returns the report it replaces, for a
// scope that puts it back.
using tb_report_fn = void (*)(const char* message);
tb_report_fn tb_set_report(tb_report_fn report);
void tb_report(const char* message);          // through the report, recording no error
// The report replaced while the scope lasts (nullptr: nothing shown), the one before back at its
// end.
class tb_report_scope {
public:
    explicit tb_report_scope(tb_report_fn report) : before_(tb_set_report(report)) {}
    ~tb_report_scope() { tb_set_report(before_); }
    tb_report_scope(const tb_report_scope&) = delete;
    tb_report_scope& operator=(const tb_report_scope&) = delete;

private:
    tb_report_fn before_;
};

void tb_init(void);                           // the default report and no error recorded
// By base name ("players", or with a directory): NAME.dbf in any letter case and its NAME.cdx,
// shared, for reading and writing, with its index (the options' defaults).
// Every failure is TB_ERR_OPEN (a missing file, an exclusive holder, a damaged header); the
// error text names the file and the fault. nullptr on error.
tb_table* tb_open(const char* name);
tb_table* tb_open_with(const char* name, const tb_open_options& options);
// Ends the program with the recorded error's low 8 bits as exit status when one is recorded
// (after the report); returns otherwise.
void tb_exit_test(void);
void tb_error_clear(void);                    // clears the recorded error
int  tb_error(void);                          // the recorded error, 0 when none

// For a part of the program that uses the engine beside the program's own work (a page written,
// a league exchange): while the scope lasts the report shows nothing and the error the program
// had recorded is set aside; when it ends, what the scope's work recorded is cleared and the
// program's error is recorded again (without its text), with its report back.
class tb_aside_scope {
public:
    tb_aside_scope();
    ~tb_aside_scope();
    tb_aside_scope(const tb_aside_scope&) = delete;
    tb_aside_scope& operator=(const tb_aside_scope&) = delete;

private:
    tb_report_fn report_;
    int error_;
};

tb_field* tb_field_get(tb_table* t, const char* name);   // nullptr when missing (error recorded)
tb_tag*   tb_tag_get(tb_table* t, const char* name);     // nullptr when missing (error recorded)
void      tb_select(tb_table* t, tb_tag* tag);           // nullptr: record-number order

// Moves; each first writes back a changed current record.
int  tb_top(tb_table* t);                     // 0; on an empty table: at end, blank record
int  tb_bottom(tb_table* t);
int  tb_skip(tb_table* t, long n);            // 0, or 3 past the end (before the first: it stays)
int  tb_go(tb_table* t, long recno);          // by record number, from 1
// The next n skips forward along the selected tag (fewer at its end) taken in one look at the
// index instead of a look each: those skips then only read their records. They follow the tag
// as it stood at this call; a skip from anywhere else (after another move, or once the current
// record's key changed) goes the usual way. The record numbers go into recnos (when given), in
// the walk's order. Returns how many, 0 at the end, or a negative error.
long tb_look_ahead(tb_table* t, long n, long* recnos);
// Seek on the selected tag. Text: compared over the key's own length. Number: whole key.
// 0 found (first in tag order), 2 next higher record current, 3 at end with a blank record,
// negative on error (also when an error is already recorded).
int  tb_seek(tb_table* t, const char* key);
int  tb_seek_long(tb_table* t, long key);

int  tb_eof(tb_table* t);                     // 1 once the table is at its end
int  tb_deleted(tb_table* t);                 // 1 when the current record is marked deleted
long tb_reccount(tb_table* t);                // records in the file, deleted ones included
long tb_recno(tb_table* t);                   // current record number, 0 at end

// Fields of the current record.
const char* fld_str(tb_field* f);             // content padded to the width, NUL-terminated
int16_t fld_int(tb_field* f);
int32_t fld_long(tb_field* f);
void    fld_ncpy(tb_field* f, char* buf, size_t n);   // at most n-1 bytes and a NUL
int     fld_len(tb_field* f);                 // width in bytes
const char* fld_name(tb_field* f);
// Assignments change the current record in memory only.
void    fld_assign(tb_field* f, const char* text);    // padded with blanks or cut to the width
void    fld_assign_int(tb_field* f, int16_t value);
void    fld_assign_long(tb_field* f, int32_t value);

// Appending: start, blank, assign fields, append. Another table may be used in between.
int  tb_append_start(tb_table* t);
void tb_blank(tb_table* t);
int  tb_append(tb_table* t);                  // keys into every tag; the new record current
int  tb_delete(tb_table* t);                  // marks the current record
int  tb_pack(tb_table* t);                    // needs an exclusive open; rebuilds every tag
int  tb_reindex(tb_table* t);                 // rebuilds every tag from the records; exclusive only
// 1 when the table's record count reaches past the end of its file (a power loss took appends
// whose count survived): it reads as the records the file holds, but nothing is written to it
// until it is mended. tb_mend, on a table opened exclusively, mends it as tb_reindex does and
// says so through the report; 0 when there was nothing to mend.
int  tb_needs_mend(tb_table* t);
int  tb_mend(tb_table* t);
// A flush writes back a changed current record; every change the engine makes is handed to the
// operating system as it is made, so a flushed change survives the end of the process however
// it ends (a SIGKILL included), but not a power loss or a crash of the system. tb_sync flushes
// and then waits until the disk holds everything this open wrote: that survives a power loss
// too. tb_sync_all does so for every open table. An open with sync_on_flush makes every flush a
// sync.
int  tb_flush(tb_table* t);
int  tb_sync(tb_table* t);
int  tb_sync_all(void);
int  tb_unlock(tb_table* t);                  // 0: no lock outlives the operation that took it
int  tb_close(tb_table* t);
int  tb_close_all(void);

// Raises a numeric field of the current record by one under the record's lock, re-reading the
// record from the file first, and writes it at once; returns the new value, or a negative error.
// Unique across processes: the maint counter that player numbers are issued from.
int32_t tb_increment_long(tb_table* t, tb_field* f);
const char* tb_error_text(void);              // the recorded error's text, naming file and fault

// One process at a record: a hold on a record for a node, lasting while this open of the table
// stays open (so it ends with the process however that ends), and the table's gate, which makes
// a look and a change (finding a name, then appending its record) one step for every process.
// Neither records an error: a lock not had is the caller's to tell.
struct tb_holder {
    int node;    // the node of the process that holds the record for one; -1 when what is in the
                 // way is no such hold (another program's lock), or nothing was found
    long pid;    // the process whose lock is in the way when the system names it, else -1
    int write;   // that lock is a write lock (else a read lock)
};
enum : int { TB_HOLD_BUSY = 0, TB_HOLD_TAKEN = 1 };
// TB_HOLD_TAKEN when held for node now (a hold this open had on another record goes);
// TB_HOLD_BUSY when another process holds it, with its node in who->node; TB_ERR_LOCK when the
// gate was not had within wait_ms or a lock that is no hold is in the way (said in *who).
int tb_hold_record(tb_table* t, long recno, int node, int wait_ms, tb_holder* who);
// 1 with *who when another open has a write lock on the record's hold (who->node -1 when it is
// not a hold), 0 when none, TB_ERR_LOCK when the look fails.
int tb_holder_of(tb_table* t, long recno, tb_holder* who);
// 0 once the gate is had (within wait_ms; calls nest), else TB_ERR_LOCK with what holds it.
int tb_gate(tb_table* t, int wait_ms, tb_holder* who);
void tb_ungate(tb_table* t);

// The two string utilities and the day of the week of a CCYYMMDD text (1 Sunday .. 7 Saturday).
void tb_ncpy(char* dst, const char* src, size_t n);  // at most n-1 bytes and a NUL
char* tb_trim(char* text);                           // removes trailing blanks in place
int  tb_dow(const char* ccyymmdd);
