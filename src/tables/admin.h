// The table engine's administrative face, for the sysop's table tool: create a table with its
// index, describe its fields and tags, walk its records raw, check it, and rebuild or pack it.
// The game itself needs none of this; it uses tables.h only.
#pragma once

#include <string>
#include <vector>

#include "tables/tables.h"

// One field of a new table. Types: 'C' character (width 1..254), 'N' numeric (width 1..20,
// decimals < width - 1 when non-zero).
struct tb_field_def {
    const char* name;     // up to 10 characters; stored upper case
    char type;            // 'C' or 'N'
    int width;            // bytes in the record
    int decimals;         // digits after the point (N only)
};

// One tag of a new table's compound index. The expression is a field name, UPPER(field) for a
// character field, or several of those joined with '+'.
struct tb_tag_def {
    const char* name;     // up to 10 characters; stored upper case
    const char* expr;     // key expression
    int descending;       // 1: the tag is walked highest key first
};

// Creates NAME.dbf and NAME.cdx (NAME may carry a directory). Fails with TB_ERR_CREATE, without
// touching anything, when either file exists or a definition is invalid.
int tb_create(const char* name, const tb_field_def* fields, int nfields,
              const tb_tag_def* tags, int ntags);

// Field descriptions, in record order.
int         tb_field_count(tb_table* t);
tb_field*   tb_field_at(tb_table* t, int i);       // nullptr when out of range
char        fld_type(tb_field* f);                 // 'C', 'N', 'D', 'L', 'M', ...

// Tag descriptions, in the order the tags were created (ascending header offset in the file).
int         tb_tag_count(tb_table* t);
tb_tag*     tb_tag_at(tb_table* t, int i);         // nullptr when out of range
const char* tag_name(tb_tag* g);
int         tag_descending(tb_tag* g);
// "collated" or "bitmap" for the kinds of tag the engine refuses to read (their keys are not in
// machine order), "" for a compact tag it reads.
const char* tag_kind(tb_tag* g);

// The current record as stored: deletion flag first, then the fields.
const char* tb_record_raw(tb_table* t);

// Calls visit for every record in record-number order (tag nullptr) or in the tag's order,
// with the raw record bytes; stops early when visit returns non-zero. Returns 0 or an error.
int tb_walk(tb_table* t, tb_tag* tag,
            int (*visit)(void* ctx, long recno, const char* record, int reclen), void* ctx);

// Checks NAME's table and index: the header against the file size, every page the tags reach,
// each tag's keys against the records (in order, none missing, none extra). Appends one readable
// description naming the file to faults for each fault found. Returns the number of faults, or
// a negative error when the table cannot be opened at all or its records cannot be read (the
// reason is in faults, in place of any fault found before). Each tag
// the check could not read, or whose keys it could not compare with the records, is named in
// skipped with the reason, so that "no fault" is never said of what was not looked at. The
// check opens the table shared and read-only; lock_attempts bounds its wait for the index's lock
// as an open's does. It shows nothing through the report and leaves the recorded error as it was.
int tb_check(const char* name, std::vector<std::string>& faults,
             std::vector<std::string>* skipped = nullptr, int lock_attempts = -1);

// Rebuilds NAME's index from its records, keeping the tags' definitions; needs no other user of
// the table (it opens it exclusively). Works also when the index's trees are damaged.
int tb_reindex_file(const char* name);
