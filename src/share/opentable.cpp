// The one way the game opens a table it keeps open: the table, then its fields and tags by name,
// then its order and its first record, stopping the door where any of them is missing.
#include "share/share.h"

#include "tables/tables.h"

void wql_open_table(tb_table** table, const char* name, std::initializer_list<wql_field_at> fields,
                    std::initializer_list<wql_tag_at> tags, tb_tag* const* order)
{
    *table = tb_open_with(name, game.open_options);
    tb_exit_test();
    for (const wql_field_at& f : fields)
        *f.handle = tb_field_get(*table, f.name);
    for (const wql_tag_at& t : tags)
        *t.handle = tb_tag_get(*table, t.name);
    // A table without one of these would leave a null handle for play to trip over: stop with
    // the library's report as for a table that cannot be opened.
    tb_exit_test();
    if (order != nullptr)
        tb_select(*table, *order);
    tb_top(*table);
}
