// The key ring: keys from the caller's line and the local keyboard wait here until the game
// reads them. One slot always stays empty so that "head == tail" means empty; a full ring drops
// the key that does not fit, never one already waiting.
#include "door/door.h"
#include "door/kit.h"

namespace {

// dk_kit.keys.ring_size is an int16_t, so no configured size exceeds this.
constexpr int kMaxRing = 32767;
constexpr int kDefaultRing = 256;

struct ring_entry {
    unsigned char key;
    unsigned char local;   // 1: the local keyboard
};

ring_entry ring[kMaxRing];
int ring_size = kDefaultRing;  // slots in use; ring_size - 1 keys fit
int head = 0;                  // next key to take
int tail = 0;                  // next free slot

int wanted_size()
{
    int n = dk_kit.keys.ring_size;
    if (n <= 0)
        return kDefaultRing;
    if (n < 2)
        return 2;   // one key and the empty slot
    return n > kMaxRing ? kMaxRing : n;
}

// A change of dk_kit.keys.ring_size takes effect when the ring is empty, so no waiting key is lost.
void follow_size()
{
    int want = wanted_size();
    if (want != ring_size && head == tail) {
        ring_size = want;
        head = tail = 0;
    }
}

int free_slots()
{
    int used = (tail - head + ring_size) % ring_size;
    return ring_size - 1 - used;
}

}  // namespace

int dk_ring_put(unsigned char key, int local)
{
    follow_size();
    if (free_slots() < 1)
        return -1;
    ring[tail] = {key, static_cast<unsigned char>(local ? 1 : 0)};
    tail = (tail + 1) % ring_size;
    return 0;
}

int dk_ring_get(unsigned char* key, int* local)
{
    if (head == tail) {
        follow_size();
        return 0;
    }
    if (key)
        *key = ring[head].key;
    if (local)
        *local = ring[head].local;
    head = (head + 1) % ring_size;
    return 1;
}

int dk_ring_count(void)
{
    return (tail - head + ring_size) % ring_size;
}

void dk_ring_clear(void)
{
    head = tail = 0;
    follow_size();
}
