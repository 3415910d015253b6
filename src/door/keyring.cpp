// The key ring (placeholder until key input lands).
#include "door/kit.h"

int dk_pending_stop = 0;
int dk_pending_pause = 0;
int dk_ring_put(unsigned char, int) { return -1; }
int dk_ring_get(unsigned char*, int*) { return 0; }
int dk_ring_count(void) { return 0; }
void dk_ring_clear(void) {}
