// The kit's start at its first call (placeholder until the start sequence lands).
#include "door/kit.h"

int dk_started = 0;

void dk_ensure_started(void)
{
    dk_started = 1;
}
