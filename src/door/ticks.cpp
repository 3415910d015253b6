// The PC timer's count: 18.2 ticks a second since local midnight, taken from the wall clock.
// Callers compare counts to pace work and must allow for the wrap at midnight.
#include <ctime>

#include "door/door.h"

uint32_t dk_ticks(void)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    time_t secs = now.tv_sec;
    localtime_r(&secs, &local);
    // Milliseconds since local midnight; a day holds 1,572,480 ticks (86400 s at 18.2 a second).
    uint64_t ms = (uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 +
                   uint64_t(local.tm_sec)) * 1000 + uint64_t(now.tv_nsec / 1000000);
    return uint32_t(ms * 182 / 10000);
}
