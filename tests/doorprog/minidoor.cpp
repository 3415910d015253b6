// A small door for the kit's own tests: it starts the kit from a drop file (argument 1), marks
// every run of its exit hook in the file named by MINIDOOR_MARKER, says READY and its caller's
// facts, then reports each key (its number and the raw byte). "q" ends with errorlevel 10, "x"
// leaves through exit(7) behind the kit's back, "t" tells the minutes left.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/door.h"
#include "door/kit.h"

static void hook(void)
{
    if (const char* path = getenv("MINIDOOR_MARKER")) {
        if (FILE* f = fopen(path, "a")) {
            fputs("hook\n", f);
            fclose(f);
        }
    }
    dk_disp_str("BYE\r\n");
}

int main(int argc, char** argv)
{
    if (argc > 1)
        snprintf(dk_control.info_path, sizeof dk_control.info_path, "%s", argv[1]);
    if (argc > 2)
        dk_control.dk_node = int16_t(atoi(argv[2]));
    snprintf(dk_control.dk_config_filename, sizeof dk_control.dk_config_filename, "%s",
             argc > 3 ? argv[3] : "minidoor.cfg");
    dk_control.dk_config_file = option_config;
    dk_control.dk_before_exit = hook;

    dk_disp_str("READY\r\n");
    // The caller's facts as the start left them, on one line a test can pick apart.
    char facts[200];
    snprintf(facts, sizeof facts, "FACTS node=%d name=%s time=%d held=%d loc=%s line=%s\r\n",
             dk_control.dk_node, dk_control.user_name, dk_control.user_timelimit,
             dk_kit.cfg.withheld_minutes, dk_kit.drop.user_location, dk_kit.current_line.name);
    dk_disp_str(facts);
    if (const char* s = getenv("MINIDOOR_INACTIVITY"))
        dk_control.dk_inactivity = int16_t(atoi(s));
    for (;;) {
        unsigned char k = dk_get_key(1);
        // The key as a number, then the byte itself, so a test can see how the line sends it.
        char text[32];
        snprintf(text, sizeof text, "KEY %d [", k);
        dk_disp_str(text);
        dk_disp(reinterpret_cast<const char*>(&k), 1, 1);
        dk_disp_str("]\r\n");
        if (k == 'q')
            dk_exit(DK_EXIT_GAME, 0);
        if (k == 'x')
            exit(7);
        if (k == 't') {
            snprintf(facts, sizeof facts, "TIME %d\r\n", dk_control.user_timelimit);
            dk_disp_str(facts);
        }
    }
}
