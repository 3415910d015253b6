// One player on one node, kept by the engine: a hold on a record that lasts while this open of
// the table does (it ends with the process however that ends), and a gate that makes a look and
// a change one step for every process (finding a name and appending its record). Both are byte
// locks far beyond anything the engine or another xBase program locks, taken on the engine's
// own open of the table, so nothing of them leaks out and no second open is made.
#include "tables/internal.h"

#include "sys/sys.h"

using namespace tbi;

namespace {

// Record r owns kSlot bytes from kBase + r * kSlot, one for each node number, so a door's lock
// found there says which node holds the record. The gate is the byte below kBase.
constexpr uint64_t kBase = uint64_t(1) << 40;
constexpr uint64_t kSlot = 32768;
constexpr uint64_t kGate = kBase - 1;

void describe(const sys_lock_holder& h, uint64_t slot, tb_holder* who)
{
    if (!h.known)
        return;
    who->write = h.write ? 1 : 0;
    who->pid = h.pid > 0 ? long(h.pid) : -1;
    // A door holds one byte of the slot with a write lock; anything else is no door's.
    const bool door = slot != 0 && h.write && h.len == 1 && h.start >= slot && h.start < slot + kSlot;
    who->node = door ? int(h.start - slot) : -1;
}

}  // namespace

int tb_gate(tb_table* t, int wait_ms, tb_holder* who)
{
    *who = tb_holder{-1, -1, 0};
    if (t == nullptr || t->fd < 0)
        return TB_ERR_LOCK;
    if (t->gate_depth > 0) {
        t->gate_depth++;
        return 0;
    }
    sys_lock_holder h;
    if (!sys_lock_range(t->fd, SYS_LOCK_WRITE, kGate, 1, wait_ms > 0 ? wait_ms : 0, &h)) {
        describe(h, 0, who);
        return TB_ERR_LOCK;
    }
    t->gate_depth = 1;
    return 0;
}

void tb_ungate(tb_table* t)
{
    if (t == nullptr || t->gate_depth == 0)
        return;
    if (--t->gate_depth == 0)
        sys_lock_range(t->fd, SYS_UNLOCK, kGate, 1, 0);
}

int tb_holder_of(tb_table* t, long recno, tb_holder* who)
{
    *who = tb_holder{-1, -1, 0};
    if (t == nullptr || t->fd < 0 || recno < 1)
        return TB_ERR_LOCK;
    const uint64_t slot = kBase + uint64_t(recno) * kSlot;
    // A read lock meets only write locks: a reader's lock on the slot is never taken for a door.
    sys_lock_holder h;
    const int found = sys_lock_test(t->fd, SYS_LOCK_READ, slot, kSlot, &h);
    if (found < 0)
        return TB_ERR_LOCK;
    if (found == 0)
        return 0;
    describe(h, slot, who);
    return 1;
}

int tb_hold_record(tb_table* t, long recno, int node, int wait_ms, tb_holder* who)
{
    *who = tb_holder{-1, -1, 0};
    if (t == nullptr || t->fd < 0 || recno < 1 || node < 0 || uint64_t(node) >= kSlot)
        return TB_ERR_LOCK;
    if (int rc = tb_gate(t, wait_ms, who))
        return rc;
    const uint64_t slot = kBase + uint64_t(recno) * kSlot;
    const uint64_t mine = slot + uint64_t(node);
    int rc = tb_holder_of(t, recno, who);
    if (rc == 1 && who->node >= 0) {
        rc = TB_HOLD_BUSY;   // a door plays the record
    } else if (rc == 1) {
        rc = TB_ERR_LOCK;    // a write lock no door makes
    } else if (sys_lock_holder h; rc == 0 && !sys_lock_range(t->fd, SYS_LOCK_WRITE, mine, 1, 0, &h)) {
        // Only a read lock can be in the way now: what holds it is said, never taken for a door.
        describe(h, 0, who);
        rc = TB_ERR_LOCK;
    } else if (rc == 0) {
        // A record looked up again after a pack has another number: the old hold goes.
        if (t->hold_at != 0 && t->hold_at != mine)
            sys_lock_range(t->fd, SYS_UNLOCK, t->hold_at, 1, 0);
        t->hold_at = mine;
        rc = TB_HOLD_TAKEN;
    }
    tb_ungate(t);
    return rc;
}
