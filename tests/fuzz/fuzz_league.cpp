// Fuzz target for the league packet reader: any bytes, as a packet binkd might leave in the
// inbound. A packet the reader takes must come out of the writer and back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "league/league.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    league_packet p;
    std::string why;
    if (!league_packet_read(in, &p, &why))
        return 0;
    const std::string again = league_packet_write(p);
    league_packet q;
    if (!league_packet_read(again, &q, &why) || league_packet_write(q) != again ||
        q.rows.size() != p.rows.size() || q.boards.size() != p.boards.size())
        std::abort();
    return 0;
}
