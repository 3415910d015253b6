// Housekeeping (placeholder until the housekeeping lands).
#include "door/door.h"
#include "door/kit.h"

void dk_kernel(void) {}
void dk_wait(int) { dk_kernel(); }
