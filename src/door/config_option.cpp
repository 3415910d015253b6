// The configuration reader as the game installs it: reads the file, lets the kit finish its
// start, then applies the settings kept back until then ("DoorDir" last of them).
#include "door/config.h"
#include "door/door.h"
#include "door/kit.h"

#include <cstring>
#include <ctime>
#include <unistd.h>

void dk_config_apply_deferred(void)
{
    dk_control_t& c = dk_control;
    dk_drop_record& d = dk_kit.drop;
    const dk_config_deferred_t& later = dk_config_deferred;
    if (later.paging_given) {
        dk_kit.stored.pagestartmin = later.page_start;
        dk_kit.stored.pageendmin = later.page_end;
    } else {
        dk_kit.stored.pagestartmin = dk_kit.stored.pageendmin = 1440;
    }
    if (later.inactivity != 0 && later.inactivity < 32768)
        c.dk_inactivity = static_cast<int16_t>(later.inactivity);
    if (dk_kit.config_found.sysop_name[0])
        memcpy(d.sysop_name, dk_kit.config_found.sysop_name, sizeof d.sysop_name);
    if (dk_kit.config_found.system_name[0])
        memcpy(d.system_name, dk_kit.config_found.system_name, sizeof d.system_name);
    if (later.page_len_given) dk_kit.stored.page_len = later.page_len;
    const std::string& before = later.dir_before;
    if (later.door_dir_given && !later.door_dir.empty() &&
        before.size() < sizeof dk_kit.start_dir) {
        // The exit changes back only when the change really happened.
        if (chdir(later.door_dir.c_str()) == 0)
            memcpy(dk_kit.start_dir, before.c_str(), before.size() + 1);
    }
}

void option_config(void)
{
    time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    dk_config_reset();
    dk_config_read(dk_control.dk_config_filename, today.tm_wday);
    dk_start_rest();
    dk_config_apply_deferred();
}
