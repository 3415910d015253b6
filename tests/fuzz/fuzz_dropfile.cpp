// Fuzz target for the drop-file readers: the input is written under each drop file's name and
// read by its reader, then rewritten with a new time left and read again; then read whole, as
// a DOOR.SYS with an EXITINFO.BBS beside it, and as a file of another name told by its lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/kit.h"
#include "work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::pair<int16_t, const char*> files[] = {
        {DK_DROP_DORINFO, "DORINFO1.DEF"}, {DK_DROP_CHAIN, "CHAIN.TXT"},
        {DK_DROP_SFDOORS, "SFDOORS.DAT"}, {DK_DROP_DOORSYS, "DOOR.SYS"},
        {DK_DROP_CALLINFO, "CALLINFO.BBS"}, {DK_DROP_DOOR32, "DOOR32.SYS"},
        {DK_DROP_EXITINFO, "EXITINFO.BBS"},
    };
    dk_kit.started = 1;
    for (const auto& [format, name] : files) {
        std::string path = fuzz_work_dir("drop") + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 0;
        fwrite(data, 1, size, f);
        fclose(f);
        dk_kit_settings_reset();
        dk_drop_facts facts;
        if (dk_read_format(format, path, facts)) dk_apply_facts(facts);
        if (format == DK_DROP_EXITINFO) dk_rewrite_exitinfo(path, size % 2000);
        else dk_rewrite_text(format, path, static_cast<long>(size % 2000));
        dk_drop_facts again;
        dk_read_format(format, path, again);
        unlink(path.c_str());
    }
    // The whole read as the start does it: the input as the drop file and as the EXITINFO.BBS
    // beside it, which is paired with it or refused.
    const std::string dir = fuzz_work_dir("drop");
    for (const char* name : {"DOOR.SYS", "EXITINFO.BBS"}) {
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        if (!f) return 0;
        fwrite(data, 1, size, f);
        fclose(f);
    }
    dk_kit_settings_reset();
    snprintf(dk_control.info_path, sizeof dk_control.info_path, "%s", dir.c_str());
    if (dk_dropfile_read()) dk_dropfile_write();
    for (const char* name : {"DOOR.SYS", "EXITINFO.BBS"}) unlink((dir + "/" + name).c_str());

    // A path of no drop-file name: the format its lines show, the refusal's reason otherwise,
    // and the rewrite of whatever it was taken for.
    const std::string other = dir + "/XTRN.DAT";
    FILE* f = fopen(other.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    dk_kit_settings_reset();
    snprintf(dk_control.info_path, sizeof dk_control.info_path, "%s", other.c_str());
    std::string why;
    if (dk_dropfile_read(&why)) dk_dropfile_write();
    else if (why.empty()) abort();   // every refusal has its reason
    unlink(other.c_str());
    return 0;
}
