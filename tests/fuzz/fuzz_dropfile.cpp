// Fuzz target for the drop-file readers: the input is written under each drop file's name and
// read by its reader, then rewritten with a new time left and read again.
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
    dk_started = 1;
    for (const auto& [format, name] : files) {
        std::string path = fuzz_work_dir("drop") + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 0;
        fwrite(data, 1, size, f);
        fclose(f);
        dk_control = dk_control_t{};
        dk_drop_facts facts;
        if (dk_read_format(format, path, facts)) dk_apply_facts(facts);
        if (format == DK_DROP_EXITINFO) dk_rewrite_exitinfo(path, size % 2000);
        else dk_rewrite_text(format, path, static_cast<long>(size % 2000));
        dk_drop_facts again;
        dk_read_format(format, path, again);
        unlink(path.c_str());
    }
    return 0;
}
