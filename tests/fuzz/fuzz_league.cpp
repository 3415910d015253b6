// Fuzz target for the league packet reader: any bytes, as a packet binkd might leave in the
// inbound, read as they are and closed by the right MAC (so that the fuzzer reaches every check
// behind it). A packet the reader takes must come out of the writer and back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "league/league.h"

namespace {

const std::string kSecret = "fuzzing-secret-0123456789";
const std::vector<league_link> kLinks = {{{21, 1, 100}, kSecret}, {{21, 1, 101}, kSecret}};

void round_trip(std::string_view in)
{
    league_packet p;
    std::string why;
    if (!league_packet_read(in, kLinks, 99991231, &p, &why))
        return;
    const std::string again = league_packet_write(p, kSecret);
    league_packet q;
    if (!league_packet_read(again, kLinks, 99991231, &q, &why) ||
        league_packet_write(q, kSecret) != again || q.rows.size() != p.rows.size() ||
        q.boards.size() != p.boards.size() || q.champions.size() != p.champions.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    round_trip(in);
    round_trip(std::string(in) + league_mac_line(in, kSecret));
    return 0;
}
