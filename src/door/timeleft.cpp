// The caller's time left for this call, in minutes (dk_control.user_timelimit): the one place it
// is changed, and its one rule, 0 to a day. The drop file, the configuration's custom lines, the
// sysop's keys, the maximum door time, the minutes as they pass and the exit all go through here.
#include "door/door.h"
#include "door/dropfile.h"
#include "door/kit.h"

long dk_clamp_minutes(long minutes)
{
    if (minutes < 0) return 0;
    return minutes > 1440 ? 1440 : minutes;
}

void dk_time_set(long minutes)
{
    dk_control.user_timelimit = static_cast<int16_t>(dk_clamp_minutes(minutes));
}

void dk_time_add(long minutes)
{
    dk_time_set(static_cast<long>(dk_control.user_timelimit) + minutes);
}
